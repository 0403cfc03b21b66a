// A fresh process on Windows, which has no fork. The test program starts
// itself again (GetModuleFileNameW, CreateProcessW) with only the current
// test selected and, on its command line, a folder for this run. There the
// test runs from its start and retraces the parent's steps up to this call:
// its TempDirs are the parent's (see shared_temp_dirs.h), emptied as they
// were when the parent made them; each RunInFreshProcess before this one
// returns what it returned in the parent and leaves the files as the
// parent's call left them (what changed in the directories during the call,
// recorded by the parent). So whatever the test reads on the way finds what
// the parent found, even where a later call has overwritten it since. At
// this call the child runs the body with standard output going to a file,
// writes the results beside it and ends; the parent waits and reads both.

#include <windows.h>
// After windows.h, which these need.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>

#include "fresh_process.h"
#include "shared_temp_dirs.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kRunFolderFlag = L"--quorvel_fresh_process=";

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

fs::path FsPath(const std::string& utf8) { return fs::path(Wide(utf8)); }

std::string Utf8(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// A file that a call created, changed or removed, as it was after the call.
struct FileChange {
  std::string path;
  bool removed = false;
  std::string bytes;
};

struct Call {
  FreshRun run;
  std::vector<FileChange> changes;
};

// What the current test has done so far in this process, for a fresh
// process to retrace.
struct TestTrail {
  std::vector<std::string> temp_dirs;  // in the order they were made
  std::vector<Call> calls;             // each earlier call's outcome
};

// The regular files under the test's directories, by size and time of the
// last write. A child takes far longer to start than the clock's grain, so a
// file its call rewrote has a later time, whatever its size.
using FileStates = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

FileStates StatesUnder(const std::vector<std::string>& dirs) {
  FileStates states;
  for (const std::string& dir : dirs) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(FsPath(dir), error), end; !error && it != end;
         it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      states[Utf8(it->path())] = {it->file_size(error), it->last_write_time(error)};
    }
  }
  return states;
}

std::vector<FileChange> ChangesBetween(const FileStates& before, const FileStates& after) {
  std::vector<FileChange> changes;
  for (const auto& [path, state] : after) {
    const auto was = before.find(path);
    if (was != before.end() && was->second == state) continue;
    std::ifstream in(FsPath(path), std::ios::binary);
    changes.push_back({path, false, std::string(std::istreambuf_iterator<char>(in), {})});
  }
  for (const auto& entry : before) {
    if (!after.contains(entry.first)) changes.push_back({entry.first, true, {}});
  }
  return changes;
}

void Replay(const std::vector<FileChange>& changes) {
  for (const FileChange& change : changes) {
    std::error_code error;
    if (change.removed) {
      fs::remove(FsPath(change.path), error);
      continue;
    }
    fs::create_directories(FsPath(change.path).parent_path(), error);
    std::ofstream out(FsPath(change.path), std::ios::binary | std::ios::trunc);
    out.write(change.bytes.data(), static_cast<std::streamsize>(change.bytes.size()));
    if (!out.flush()) throw std::runtime_error("fresh process: cannot replay " + change.path);
  }
}

class ClearAtEachTest : public ::testing::EmptyTestEventListener {
 public:
  explicit ClearAtEachTest(TestTrail& trail) : trail_(trail) {}
  void OnTestStart(const ::testing::TestInfo&) override { trail_ = {}; }

 private:
  TestTrail& trail_;
};

TestTrail& Trail() {
  static TestTrail trail;
  static const bool listening = [] {
    // GoogleTest owns the listener from here on.
    ::testing::UnitTest::GetInstance()->listeners().Append(new ClearAtEachTest(trail));
    return true;
  }();
  (void)listening;
  return trail;
}

class RecordWriter {
 public:
  explicit RecordWriter(const fs::path& file) : out_(file, std::ios::binary | std::ios::trunc) {}
  void U32(std::size_t v) {
    const auto value = static_cast<uint32_t>(v);
    out_.write(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void Text(const std::string& text) {
    U32(text.size());
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  void Ints(const std::vector<int32_t>& values) {
    U32(values.size());
    out_.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(int32_t)));
  }
  bool Done() { return static_cast<bool>(out_.flush()); }

 private:
  std::ofstream out_;
};

class RecordReader {
 public:
  explicit RecordReader(const fs::path& file) : in_(file, std::ios::binary) {}
  uint32_t U32() {
    uint32_t value = 0;
    Take(&value, sizeof value);
    return value;
  }
  std::string Text() {
    std::string text(U32(), '\0');
    Take(text.data(), text.size());
    return text;
  }
  std::vector<int32_t> Ints() {
    std::vector<int32_t> values(U32());
    Take(values.data(), values.size() * sizeof(int32_t));
    return values;
  }

 private:
  void Take(void* to, std::size_t n) {
    if (!in_.read(static_cast<char*>(to), static_cast<std::streamsize>(n))) {
      throw std::runtime_error("fresh process: a record ends early");
    }
  }
  std::ifstream in_;
};

// The whole file; in text mode, line ends as the C runtime's text mode
// reads them.
std::string ReadWhole(const fs::path& file, const wchar_t* mode) {
  std::string text;
  if (FILE* const f = ::_wfopen(file.c_str(), mode)) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// What a fresh process was started for.
struct ChildTask {
  fs::path folder;
  TestTrail parent;  // its body is that of the call after the parent's
  std::size_t dirs_taken = 0;
  std::size_t calls_made = 0;
};

std::optional<ChildTask> ReadChildTask() {
  int argc = 0;
  wchar_t** const argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::optional<fs::path> folder;
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (arg.starts_with(kRunFolderFlag)) folder = fs::path(arg.substr(kRunFolderFlag.size()));
  }
  ::LocalFree(argv);
  if (!folder) return std::nullopt;
  RecordReader request(*folder / L"request");
  ChildTask task;
  task.folder = *folder;
  for (uint32_t n = request.U32(); n > 0; --n) task.parent.temp_dirs.push_back(request.Text());
  for (uint32_t n = request.U32(); n > 0; --n) {
    Call call;
    call.run.results = request.Ints();
    call.run.out = request.Text();
    for (uint32_t k = request.U32(); k > 0; --k) {
      FileChange change;
      change.path = request.Text();
      change.removed = request.U32() != 0;
      change.bytes = request.Text();
      call.changes.push_back(std::move(change));
    }
    task.parent.calls.push_back(std::move(call));
  }
  return task;
}

// The task, in a fresh process; null in any other.
ChildTask* Task() {
  static std::optional<ChildTask> task = ReadChildTask();
  return task ? &*task : nullptr;
}

[[noreturn]] void RunBodyAndExit(const ChildTask& task,
                                 const std::function<std::vector<int32_t>()>& body) {
  std::fflush(stdout);
  const int out = ::_wopen((task.folder / L"out").c_str(),
                           _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
  if (out < 0 || ::_dup2(out, 1) != 0) std::_Exit(2);
  ::_close(out);
  std::vector<int32_t> results;
  try {
    results = body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fresh process: %s\n", e.what());
    std::_Exit(3);
  }
  std::fflush(stdout);
  RecordWriter record(task.folder / L"results");
  record.Ints(results);
  std::_Exit(record.Done() ? 0 : 1);
}

// A folder of the parent's for one run: the request, the child's log, its
// standard output and its results. Not one of the test's TempDirs, which the
// child would take for its own.
class RunFolder {
 public:
  RunFolder() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path dir =
          fs::temp_directory_path() / ("quorvel-fresh-" + std::to_string(entropy()));
      if (fs::create_directory(dir)) path_ = dir;
    }
    if (path_.empty()) throw std::runtime_error("fresh process: no folder for the run");
  }
  ~RunFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  fs::path operator/(const wchar_t* name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::wstring ThisProgram() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) throw std::runtime_error("fresh process: no program name");
  path.resize(n);
  return path;
}

// A filter that selects just this test: '-' and ':' would split a filter and
// '*' widen it, so each is matched by '?'.
std::wstring FilterFor(const ::testing::TestInfo& test) {
  std::string name = std::string(test.test_suite_name()) + "." + test.name();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '-' || c == ':' || c == '*'; }, '?');
  return Wide(name);
}

// What the test has done before this call, for the child to retrace.
void WriteRequest(const TestTrail& trail, const fs::path& file) {
  RecordWriter request(file);
  request.U32(trail.temp_dirs.size());
  for (const std::string& dir : trail.temp_dirs) request.Text(dir);
  request.U32(trail.calls.size());
  for (const Call& call : trail.calls) {
    request.Ints(call.run.results);
    request.Text(call.run.out);
    request.U32(call.changes.size());
    for (const FileChange& change : call.changes) {
      request.Text(change.path);
      request.U32(change.removed);
      request.Text(change.bytes);
    }
  }
  if (!request.Done()) throw std::runtime_error("fresh process: cannot write the request");
}

// Runs the program again for the test, with standard output and error going
// to the run's log; returns its exit code.
DWORD RunChild(const ::testing::TestInfo& test, const RunFolder& folder) {
  const std::wstring program = ThisProgram();
  std::wstring command = L"\"" + program + L"\" --gtest_filter=" + FilterFor(test) +
                         L" --gtest_also_run_disabled_tests \"" + std::wstring(kRunFolderFlag) +
                         folder.path().wstring() + L"\"";
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const UniqueHandle log(::CreateFileW((folder / L"log").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                       &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
  const UniqueHandle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inheritable, OPEN_EXISTING, 0, nullptr));
  if (log.get() == INVALID_HANDLE_VALUE || nothing.get() == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("fresh process: no log");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing.get();
  startup.hStdOutput = log.get();
  startup.hStdError = log.get();
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &child)) {
    throw std::runtime_error("fresh process: CreateProcessW failed");
  }
  const UniqueHandle process(child.hProcess);
  ::CloseHandle(child.hThread);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  return code;
}

}  // namespace

std::optional<std::string> ParentTempDir() {
  ChildTask* const task = Task();
  if (task == nullptr || task->dirs_taken >= task->parent.temp_dirs.size()) return std::nullopt;
  const std::string& dir = task->parent.temp_dirs[task->dirs_taken++];
  // As empty as the parent's was when it was made.
  std::error_code error;
  for (fs::directory_iterator it(FsPath(dir), error), end; !error && it != end;
       it.increment(error)) {
    fs::remove_all(it->path(), error);
    if (error) throw std::runtime_error("fresh process: cannot empty " + dir);
  }
  return dir;
}

void NoteTempDir(const std::string& dir) { Trail().temp_dirs.push_back(dir); }

FreshRun RunInFreshProcess(const std::function<std::vector<int32_t>()>& body) {
  if (ChildTask* const task = Task()) {
    const std::size_t call = task->calls_made++;
    if (call == task->parent.calls.size()) RunBodyAndExit(*task, body);
    const Call& earlier = task->parent.calls.at(call);
    Replay(earlier.changes);
    return earlier.run;
  }
  const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) throw std::runtime_error("fresh process: called outside a test");
  TestTrail& trail = Trail();
  const RunFolder folder;
  WriteRequest(trail, folder / L"request");
  const FileStates before = StatesUnder(trail.temp_dirs);
  const DWORD code = RunChild(*test, folder);
  if (code != 0 || !fs::exists(folder / L"results")) {
    throw std::runtime_error("child failed (exit code " + std::to_string(code) +
                             "); its output:\n" + ReadWhole(folder / L"log", L"rb"));
  }
  Call call;
  call.run.results = RecordReader(folder / L"results").Ints();
  call.run.out = ReadWhole(folder / L"out", L"rt");
  call.changes = ChangesBetween(before, StatesUnder(trail.temp_dirs));
  trail.calls.push_back(call);
  return call.run;
}

std::optional<std::string> FindProgram(const std::string& name) {
  std::wstring found(32768, L'\0');
  const DWORD n = ::SearchPathW(nullptr, Wide(name).c_str(), L".exe",
                                static_cast<DWORD>(found.size()), found.data(), nullptr);
  if (n == 0 || n >= found.size()) return std::nullopt;
  found.resize(n);
  return Utf8(fs::path(found));
}

}  // namespace quorvel::testing
