// The floor for any program that transforms a file's samples: read the
// file, apply a trivial operation to every 16-bit sample (each one halved,
// an arithmetic shift the compiler vectorises), write the result, in
// 256 KiB transfers, as the filter moves its bytes. `cat` is no such floor
// where it copies with copy_file_range, since its bytes never enter user
// space.
//
//   transform_floor one-thread|pipelined SRC DST
//
// one-thread reads, transforms and writes in turn on one thread, from one
// page-aligned buffer. pipelined reads ahead on a reader thread and writes
// behind on a writer thread through a ring of 16 transfers, while the main
// thread transforms. Every byte is transformed, the header too: the cost is
// what matters here, not the file. Exit status 0 on success.

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kTransferBytes = 256 * 1024;
constexpr std::size_t kRingTransfers = 16;
constexpr std::size_t kPage = 4096;

void Transform(uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    int16_t s;
    std::memcpy(&s, bytes + i, 2);
    s = static_cast<int16_t>(s >> 1);
    std::memcpy(bytes + i, &s, 2);
  }
}

bool WriteAll(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Reads up to n bytes, fewer only at the end of the file; -1 on error.
ssize_t ReadFull(int fd, uint8_t* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

uint8_t* PageAligned(std::size_t bytes) {
  void* p = nullptr;
  if (::posix_memalign(&p, kPage, bytes) != 0) return nullptr;
  return static_cast<uint8_t*>(p);
}

bool OneThread(int src, int dst) {
  uint8_t* const buffer = PageAligned(kTransferBytes);
  if (buffer == nullptr) return false;
  bool ok = true;
  for (ssize_t got; ok && (got = ReadFull(src, buffer, kTransferBytes)) != 0;) {
    if (got < 0) {
      ok = false;
      break;
    }
    Transform(buffer, static_cast<std::size_t>(got));
    ok = WriteAll(dst, buffer, static_cast<std::size_t>(got));
  }
  std::free(buffer);
  return ok;
}

// The ring: transfer k lives in slot k % kRingTransfers. read counts the
// transfers read, done those transformed, written those written; the
// reader stays at most a ring ahead of the writer.
class Ring {
 public:
  Ring() : memory_(PageAligned(kRingTransfers * kTransferBytes)) {}
  ~Ring() { std::free(memory_); }
  bool ok() const { return memory_ != nullptr; }
  uint8_t* Slot(std::size_t k) { return memory_ + (k % kRingTransfers) * kTransferBytes; }

  std::mutex mutex;
  std::condition_variable reader_wakes, transformer_wakes, writer_wakes;
  std::size_t read = 0, done = 0, written = 0;
  std::size_t sizes[kRingTransfers] = {};
  bool end = false, failed = false;

 private:
  uint8_t* memory_;
};

bool Pipelined(int src, int dst) {
  Ring ring;
  if (!ring.ok()) return false;
  std::thread reader([&] {
    for (;;) {
      std::size_t k;
      {
        std::unique_lock lock(ring.mutex);
        ring.reader_wakes.wait(
            lock, [&] { return ring.failed || ring.read - ring.written < kRingTransfers; });
        if (ring.failed) return;
        k = ring.read;
      }
      const ssize_t got = ReadFull(src, ring.Slot(k), kTransferBytes);
      std::lock_guard lock(ring.mutex);
      if (got <= 0) {
        ring.failed = got < 0;
        ring.end = true;
      } else {
        ring.sizes[k % kRingTransfers] = static_cast<std::size_t>(got);
        ++ring.read;
      }
      ring.transformer_wakes.notify_one();
      if (ring.end) {
        ring.writer_wakes.notify_one();
        return;
      }
    }
  });
  std::thread writer([&] {
    for (;;) {
      std::size_t k, n;
      {
        std::unique_lock lock(ring.mutex);
        ring.writer_wakes.wait(lock, [&] {
          return ring.failed || ring.written < ring.done || (ring.end && ring.done == ring.read);
        });
        if (ring.failed || ring.written == ring.done) return;
        k = ring.written;
        n = ring.sizes[k % kRingTransfers];
      }
      const bool ok = WriteAll(dst, ring.Slot(k), n);
      std::lock_guard lock(ring.mutex);
      ring.failed = ring.failed || !ok;
      ++ring.written;
      ring.reader_wakes.notify_one();
      if (ring.failed) ring.transformer_wakes.notify_one();
    }
  });
  for (;;) {
    std::size_t k, n;
    {
      std::unique_lock lock(ring.mutex);
      ring.transformer_wakes.wait(lock,
                                  [&] { return ring.failed || ring.done < ring.read || ring.end; });
      if (ring.failed || ring.done == ring.read) break;
      k = ring.done;
      n = ring.sizes[k % kRingTransfers];
    }
    Transform(ring.Slot(k), n);
    std::lock_guard lock(ring.mutex);
    ++ring.done;
    ring.writer_wakes.notify_one();
  }
  {
    std::lock_guard lock(ring.mutex);
    ring.writer_wakes.notify_one();
    ring.reader_wakes.notify_one();
  }
  reader.join();
  writer.join();
  return !ring.failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 ||
      (std::strcmp(argv[1], "one-thread") != 0 && std::strcmp(argv[1], "pipelined") != 0)) {
    std::fprintf(stderr, "usage: %s one-thread|pipelined SRC DST\n", argv[0]);
    return 2;
  }
  const int src = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (src < 0) {
    std::perror(argv[2]);
    return 1;
  }
  const int dst = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (dst < 0) {
    std::perror(argv[3]);
    return 1;
  }
  const bool ok =
      std::strcmp(argv[1], "pipelined") == 0 ? Pipelined(src, dst) : OneThread(src, dst);
  ::close(src);
  return ::close(dst) == 0 && ok ? 0 : 1;
}
