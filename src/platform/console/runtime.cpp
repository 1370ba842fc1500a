#include "platform/console/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/console/console.h"

// The first byte of the program's image, wherever it was loaded.
extern "C" const char __executable_start;  // NOLINT(bugprone-reserved-identifier): the linker's name

namespace barchart::platform {
namespace {

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

void PutHex16(unsigned v, char* out) {
  for (int i = 0; i < 4; ++i) out[i] = HexDigit(v >> (12 - 4 * i));
}

// The exit code of a run ended by the Break.
constexpr std::uint8_t kBreakExit = 255;

// The end-of-run sequence, which every run ends through; message_length > 0
// for a run-time error. A Break met in the last write-out ends the run as
// the Break does, with no message.
[[noreturn]] void EndRun(std::uint8_t code, const char* message, int message_length) {
  Console& console = TheConsole();
  console.RunAtEnd();
  if (console.WriteOutLast()) {
    code = kBreakExit;
    message_length = 0;
  }
  console.PutTerminalBackAtEnd();
  if (message_length > 0) {
    const char* p = message;
    int left = message_length;
    while (left > 0) {
      const ssize_t put = write(STDOUT_FILENO, p, static_cast<std::size_t>(left));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;  // a closed pipe or a full disk changes nothing else
      p += put;
      left -= static_cast<int>(put);
    }
  }
  // SIGPIPE was still ignored for the message; now it is put back too.
  console.RestoreBrokenPipeSignal();
  std::_Exit(code);
}

// The SSSS:OOOO digits of a code address: its distance from the start of
// the program's image, as two 16-bit halves.
void FormatErrorLocation(const void* location, char out[10]) {
  const auto offset = static_cast<std::uintptr_t>(reinterpret_cast<const char*>(location) - &__executable_start);
  PutHex16(static_cast<unsigned>((offset >> 16) & 0xFFFF), out);
  out[4] = ':';
  PutHex16(static_cast<unsigned>(offset & 0xFFFF), out + 5);
  out[9] = '\0';
}

// The reserve: a few times what a std::bad_alloc and its unwinding take,
// and little enough that a start with less memory than the run needs
// anyway is the only one it refuses.
constexpr std::size_t kHeapReserve = 4096;
// What must still be there to throw a std::bad_alloc once the reserve is
// spent.
constexpr std::size_t kExceptionRoom = 512;
void* g_heap_reserve = nullptr;

// operator new's handler: called when an allocation fails. The first time,
// the reserve makes room; after that, the exception is thrown only where
// there is room for it.
void OnHeapExhausted() {
  if (g_heap_reserve != nullptr) {
    std::free(g_heap_reserve);
    g_heap_reserve = nullptr;
  } else if (void* room = std::malloc(kExceptionRoom); room != nullptr) {
    std::free(room);
  } else {
    RunError(kHeapOverflow, reinterpret_cast<const void*>(&OnHeapExhausted));
  }
  throw std::bad_alloc();
}

}  // namespace

[[gnu::noinline]] void StartHeap() {
  std::set_new_handler(&OnHeapExhausted);
  g_heap_reserve = std::malloc(kHeapReserve);
  if (g_heap_reserve == nullptr) RunError(kHeapOverflow, BARCHART_CALLER_LOCATION());
}

void StartRunTime() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

int FormatRunErrorMessage(std::uint8_t number, const void* location, char out[40]) {
  static constexpr char kHead[] = "Runtime error ";
  int n = 0;
  for (const char* p = kHead; *p != '\0'; ++p) out[n++] = *p;
  out[n++] = static_cast<char>('0' + number / 100);
  out[n++] = static_cast<char>('0' + number / 10 % 10);
  out[n++] = static_cast<char>('0' + number % 10);
  for (const char* p = " at "; *p != '\0'; ++p) out[n++] = *p;
  char where[10];
  FormatErrorLocation(location, where);
  for (int i = 0; i < 9; ++i) out[n++] = where[i];
  out[n++] = '.';
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

void Halt(std::uint8_t code) { EndRun(code, nullptr, 0); }

void RunError(std::uint8_t number, const void* location) {
  char message[40];
  const int length = FormatRunErrorMessage(number, location, message);
  EndRun(number, message, length);
}

[[gnu::noinline]] void RangeCheck(unsigned value, unsigned max) {
  if (value > max) RunError(201, BARCHART_CALLER_LOCATION());
}

}  // namespace barchart::platform
