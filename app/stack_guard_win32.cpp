// The stack protector's guard and what a smashed stack leads to. The
// compiler's support library would seed the guard with CryptGenRandom, which
// loads a crypto provider into every run for eight bytes (under Wine:
// crypt32, rsaenh and bcrypt). Here the program starts in GuardedStartup instead (the linker's
// entry point): it seeds the guard before any code of ours, protected or not, has run, hands over
// to the C runtime's own start, and never touches the guard again. Nothing in this file may be
// protected: it runs before the guard holds its value, or after a protected frame has been found
// smashed.
#include <cpuid.h>
#include <windows.h>
#include <x86intrin.h>

#include <cstdint>

extern "C" {

// Read by every protected function on its way in and out.
uintptr_t __stack_chk_guard;

// The C runtime's start, where the linker would otherwise begin.
int WinMainCRTStartup();

}  // extern "C"

namespace {

// Folds Value into State so that every bit of it reaches every bit of the
// result (a 64-bit finaliser): most sources here vary in a few low bits only.
// For a given Value this maps states one to one, so nothing folded in earlier
// is lost.
__attribute__((no_stack_protector)) uint64_t Fold(uint64_t State, uint64_t Value) {
  uint64_t X = State ^ Value;
  X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ULL;
  X = (X ^ (X >> 27)) * 0x94D049BB133111EBULL;
  return X ^ (X >> 31);
}

// The processor's own random numbers, where it has them; a processor may
// fail a draw now and then, and one that fails ten in a row gives nothing.
__attribute__((no_stack_protector, target("rdrnd"))) bool ProcessorRandom(uint64_t& Out) {
  unsigned Eax, Ebx, Ecx, Edx;
  if (!__get_cpuid(1, &Eax, &Ebx, &Ecx, &Edx) || (Ecx & bit_RDRND) == 0) return false;
  for (int Try = 0; Try < 10; ++Try) {
#ifdef _WIN64
    unsigned long long Drawn;
    if (_rdrand64_step(&Drawn)) {
      Out = Drawn;
      return true;
    }
#else
    unsigned High, Low;
    if (_rdrand32_step(&High) && _rdrand32_step(&Low)) {
      Out = static_cast<uint64_t>(High) << 32 | Low;
      return true;
    }
#endif
  }
  return false;
}

// A guard of this process's own, hard to guess from outside, from what it
// has at hand without loading anything: the processor's random
// numbers where there are any; the clocks, the process and thread ids (what
// the system's own C runtime seeds its guard with when the loader has not);
// and where address-space layout randomisation put the stack and the image.
__attribute__((no_stack_protector)) uintptr_t FreshGuard() {
  uint64_t State = 0;
  uint64_t Drawn;
  if (ProcessorRandom(Drawn)) State = Fold(State, Drawn);
  State = Fold(State, __rdtsc());
  LARGE_INTEGER Counter;
  ::QueryPerformanceCounter(&Counter);
  State = Fold(State, static_cast<uint64_t>(Counter.QuadPart));
  FILETIME Now;
  ::GetSystemTimeAsFileTime(&Now);
  State = Fold(State, static_cast<uint64_t>(Now.dwHighDateTime) << 32 | Now.dwLowDateTime);
  State =
      Fold(State, static_cast<uint64_t>(::GetCurrentProcessId()) << 32 | ::GetCurrentThreadId());
  State = Fold(State, reinterpret_cast<uintptr_t>(&Counter));
  State = Fold(State, reinterpret_cast<uintptr_t>(&__stack_chk_guard));
  if constexpr (sizeof(uintptr_t) < sizeof State) State ^= State >> 32;
  return static_cast<uintptr_t>(State);
}

}  // namespace

extern "C" __attribute__((no_stack_protector)) int GuardedStartup() {
  __stack_chk_guard = FreshGuard();
  return WinMainCRTStartup();
}

// A protected frame was overrun: whatever overran it may have reached more,
// so nothing of ours runs again, no handler, no unwinding, no exit routine.
// Windows 8 and later end the process in the kernel and report a stack buffer
// overrun; before them, the process ends itself with that status.
extern "C" [[noreturn]] __attribute__((no_stack_protector)) void __stack_chk_fail() {
  if (::IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE))
    __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
  ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_trap();
}
