// The processor facts the block kernel's cycle budget rests on, measured on
// the machine at hand (x86-64 only): the clock, from a chain of dependent
// adds (one cycle each); the latency of a 64-bit multiply and of a shift
// followed by one (a channel's chain in the kernel); how many independent
// 64-bit multiplies and stores issue a cycle; and whether register moves on
// a chain cost it anything (the residual's low half is such a move). Each
// figure is the median of 11 timings of 10^8 turns, each against a timing
// of the add chain beside it; run it pinned (taskset -c N). Prints figures; passes or fails
// nothing.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint64_t kTurns = 100'000'000;

template <class Body>
double NsPerTurnOnce(Body body) {
  const auto start = std::chrono::steady_clock::now();
  body(kTurns);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         static_cast<double>(kTurns);
}

// Ten dependent adds a turn: ten cycles, whatever the loop's own work,
// which runs beside the chain.
void AddChain(uint64_t n) {
  uint64_t x = 1;
  for (uint64_t i = 0; i < n; ++i) {
    asm volatile(
        "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
        "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0"
        : "+r"(x));
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Cycles per turn of body: each of 11 timings against a timing of the add
// chain just before it, so that a clock that moves between them does not
// move the figure; the median.
template <class Body>
double CyclesPerTurn(Body body) {
  std::vector<double> cycles;
  for (int k = 0; k < 11; ++k) {
    const double cycle_ns = NsPerTurnOnce(AddChain) / 10;
    cycles.push_back(NsPerTurnOnce(body) / cycle_ns);
  }
  return Median(cycles);
}

}  // namespace

int main() {
#if defined(__x86_64__) && defined(__GNUC__)
  std::vector<double> clock;
  for (int k = 0; k < 11; ++k) clock.push_back(10 / NsPerTurnOnce(AddChain));
  std::printf("clock: %.2f GHz (ten dependent adds a turn; median of 11 timings)\n", Median(clock));

  const double imul = CyclesPerTurn([](uint64_t n) {
    uint64_t x = 1, k = 3;
    for (uint64_t i = 0; i < n; ++i) {
      asm volatile("imul %1, %0\n\timul %1, %0\n\timul %1, %0\n\timul %1, %0" : "+r"(x) : "r"(k));
    }
  });
  std::printf("64-bit multiply, latency: %.2f cycles\n", imul / 4);

  const double sar_imul = CyclesPerTurn([](uint64_t n) {
    uint64_t x = 1, k = 3;
    for (uint64_t i = 0; i < n; ++i) {
      asm volatile("sar $1, %0\n\timul %1, %0\n\tsar $1, %0\n\timul %1, %0" : "+r"(x) : "r"(k));
    }
  });
  std::printf("shift then multiply, on a chain: %.2f cycles\n", sar_imul / 2);

  const double imul_throughput = CyclesPerTurn([](uint64_t n) {
    uint64_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6;
    const uint64_t k = 7;
    for (uint64_t i = 0; i < n; ++i) {
      asm volatile(
          "imul %6, %0\n\timul %6, %1\n\timul %6, %2\n\timul %6, %3\n\timul %6, %4\n\t"
          "imul %6, %5"
          : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f)
          : "r"(k));
    }
  });
  std::printf("independent 64-bit multiplies: %.2f a cycle (six a turn, loop included)\n",
              6 / imul_throughput);

  const double stores = CyclesPerTurn([](uint64_t n) {
    uint64_t buffer[6];
    const uint64_t v = 1;
    for (uint64_t i = 0; i < n; ++i) {
      asm volatile(
          "mov %0, (%1)\n\tmov %0, 8(%1)\n\tmov %0, 16(%1)\n\tmov %0, 24(%1)\n\t"
          "mov %0, 32(%1)\n\tmov %0, 40(%1)"
          :
          : "r"(v), "r"(buffer)
          : "memory");
    }
  });
  std::printf("stores: %.2f a cycle (six a turn, loop included)\n", 6 / stores);

  // Four adds a turn, each followed by a move of one kind: four cycles if
  // the moves cost the chain nothing.
  const double move64 = CyclesPerTurn([](uint64_t n) {
    uint64_t x = 1, y = 0;
    for (uint64_t i = 0; i < n; ++i) {
      asm volatile(
          "add %0, %0\n\tmov %0, %1\n\tadd %1, %1\n\tmov %1, %0\n\t"
          "add %0, %0\n\tmov %0, %1\n\tadd %1, %1\n\tmov %1, %0"
          : "+r"(x), "+r"(y));
    }
  });
  const double move32_same = CyclesPerTurn([](uint64_t n) {
    uint64_t x = 1;
    for (uint64_t i = 0; i < n; ++i) {
      asm volatile(
          "add %0, %0\n\tmov %k0, %k0\n\tadd %0, %0\n\tmov %k0, %k0\n\t"
          "add %0, %0\n\tmov %k0, %k0\n\tadd %0, %0\n\tmov %k0, %k0"
          : "+r"(x));
    }
  });
  const double move32_other = CyclesPerTurn([](uint64_t n) {
    uint64_t x = 1, y = 0;
    for (uint64_t i = 0; i < n; ++i) {
      asm volatile(
          "add %0, %0\n\tmov %k0, %k1\n\tadd %1, %1\n\tmov %k1, %k0\n\t"
          "add %0, %0\n\tmov %k0, %k1\n\tadd %1, %1\n\tmov %k1, %k0"
          : "+r"(x), "+r"(y));
    }
  });
  std::printf(
      "four adds with a move after each, cycles: %.2f (64-bit moves), %.2f (32-bit onto the "
      "same register), %.2f (32-bit to another)\n",
      move64, move32_same, move32_other);
  return 0;
#else
  std::printf("cycle_facts measures x86-64 instructions only\n");
  return 0;
#endif
}
