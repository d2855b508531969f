// yskacall: a test and debugging driver for libYSKA.so. It loads the library by name, binds the
// call table, registers the host context, discovers the local controllers (and, on request, the
// targets behind them) and calls one place by name with arguments from its command line. It prints
// the place's result, crLastError and every buffer argument in hexadecimal.
//
//   yskacall [--library FILE] [--class CODE] [--subsystem ID] [--no-host] [--targets]
//            PLACE [ARG...]
//
// ARG: a number (decimal or 0x hexadecimal); out:N, a zeroed buffer of N bytes; in:HEX, a buffer
// holding the given bytes. PLACE "none" only binds, registers and discovers.
#include "lcalltbl.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Buffer arguments own their bytes here, so whatever the called place writes through its pointer
// is still there for main to print afterwards.
struct Arg {
  unsigned long long value = 0;
  bool isBuffer = false;
  std::vector<unsigned char> bytes;
};

struct Outcome {
  bool hasValue = false;
  unsigned long long value = 0;
};

// A pointer parameter receives the buffer's storage, or null when the argument was a plain number,
// whatever its value. Any other parameter takes value cast to T, which drops the high bits for
// narrow types and gives 0 for a buffer argument.
template <typename T> T convert(Arg &a) {
  if constexpr (std::is_pointer_v<T>)
    return a.isBuffer ? reinterpret_cast<T>(a.bytes.data()) : nullptr;
  else
    return static_cast<T>(a.value);
}

// Pairs the parameter types of fn with the elements of args by position through the index
// sequence. args must hold at least as many elements as fn has parameters, which main checks
// first. A void place yields an Outcome without a value, so main prints no status line for it.
template <typename R, typename... A> Outcome invoke(R (*fn)(A...), std::vector<Arg> &args) {
  return [&]<size_t... I>(std::index_sequence<I...>) -> Outcome {
    if constexpr (std::is_void_v<R>) {
      fn(convert<A>(args[I])...);
      return {};
    } else if constexpr (std::is_pointer_v<R>) {
      return {true, reinterpret_cast<uintptr_t>(fn(convert<A>(args[I])...))};
    } else {
      return {true, static_cast<unsigned long long>(fn(convert<A>(args[I])...))};
    }
  }(std::index_sequence_for<A...>{});
}

template <typename R, typename... A> size_t arity(R (*)(A...)) { return sizeof...(A); }

struct Place {
  const char *name;
  int number;
  size_t (*arity)(const CallTable &);
  Outcome (*call)(const CallTable &, std::vector<Arg> &);
};

// Turns one entry of the place list into a row of kPlaces. The lambdas capture nothing, so they
// convert to plain function pointers, and they read the table member only when run, after main has
// bound the table.
#define YSKA_DRIVER_PLACE(place, ret, name, args)                                                  \
  {#name, place, [](const CallTable &t) { return arity(t.name); },                                \
   [](const CallTable &t, std::vector<Arg> &a) { return invoke(t.name, a); }},
const Place kPlaces[] = {YSKA_PLACES(YSKA_DRIVER_PLACE)};
#undef YSKA_DRIVER_PLACE

bool parseNumber(const char *text, unsigned long long &value) {
  char *end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the radix: 0x10 is 16, but 010 is 8. A minus sign is accepted,
  // -1 becoming all 64 bits set, and errno catches values outside the signed 64-bit range. On
  // failure value keeps its old contents, so option defaults survive.
  long long v = std::strtoll(text, &end, 0);
  if (end == text || *end != '\0' || errno != 0)
    return false;
  value = static_cast<unsigned long long>(v);
  return true;
}

bool parseArg(const std::string &text, Arg &arg) {
  if (text.rfind("out:", 0) == 0) {
    unsigned long long n = 0;
    // Caps the buffer at 1048576 bytes. A negative count such as out:-1 becomes a huge unsigned
    // number and fails the same test.
    if (!parseNumber(text.c_str() + 4, n) || n > (1u << 20))
      return false;
    arg.isBuffer = true;
    arg.bytes.assign(n, 0);
    return true;
  }
  if (text.rfind("in:", 0) == 0) {
    std::string hex = text.substr(3);
    if (hex.size() % 2 != 0)
      return false;
    arg.isBuffer = true;
    for (size_t i = 0; i < hex.size(); i += 2) {
      unsigned long long byte = 0;
      // Each pair of digits is parsed on its own, so in:0AFF yields the bytes 0x0A and 0xFF. A bad
      // pair may leave arg partly filled; main then exits without using it.
      if (!parseNumber(("0x" + hex.substr(i, 2)).c_str(), byte))
        return false;
      arg.bytes.push_back(static_cast<unsigned char>(byte));
    }
    return true;
  }
  return parseNumber(text.c_str(), arg.value);
}

void printHex(const char *label, const unsigned char *bytes, size_t n) {
  std::printf("%s", label);
  // Starts a new row every 32 bytes: byte 0 follows the label after a space, byte 32 begins an
  // indented second line. An empty buffer prints the label alone.
  for (size_t i = 0; i < n; ++i)
    std::printf("%s%02X", i % 32 == 0 ? (i == 0 ? " " : "\n  ") : "", bytes[i]);
  std::printf("\n");
}

int usage() {
  std::fprintf(stderr, "usage: yskacall [--library FILE] [--class CODE] [--subsystem ID] "
                       "[--no-host] [--targets] PLACE [ARG...]\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::string library = "libYSKA.so";
  unsigned long long classCode = 0x010400, subsystem = 0xFFFFFFFF;
  bool host = true, targets = false;
  int i = 1;
  // Options end at the first argument without two leading dashes, so a place argument such as -1
  // is never taken for one. A valued option that comes last, or whose number does not parse, falls
  // through to usage.
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    std::string option = argv[i];
    if (option == "--no-host")
      host = false;
    else if (option == "--targets")
      targets = true;
    else if (i + 1 < argc && option == "--library")
      library = argv[++i];
    else if (i + 1 < argc && option == "--class" && parseNumber(argv[i + 1], classCode))
      ++i;
    else if (i + 1 < argc && option == "--subsystem" && parseNumber(argv[i + 1], subsystem))
      ++i;
    else
      return usage();
  }
  if (i >= argc)
    return usage();
  std::string placeName = argv[i++];
  const Place *place = nullptr;
  for (const Place &p : kPlaces)
    if (placeName == p.name)
      place = &p;
  if (place == nullptr && placeName != "none") {
    std::fprintf(stderr, "yskacall: no place named %s\n", placeName.c_str());
    return 2;
  }
  std::vector<Arg> args;
  for (; i < argc; ++i) {
    Arg arg;
    if (!parseArg(argv[i], arg)) {
      std::fprintf(stderr, "yskacall: bad argument %s\n", argv[i]);
      return 2;
    }
    args.push_back(std::move(arg));
  }

  void *handle = dlopen(library.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    std::printf("load failed: %s\n", dlerror());
    return 3;
  }
  auto load = reinterpret_cast<PFN_LoadCallTable>(dlsym(handle, "LoadCallTable"));
  CallTable table;
  if (load == nullptr || load(YSKA_VERSION_512, &table) == 0) {
    std::printf("bind failed\n");
    return 3;
  }
  // Must come before the call below, because invoke indexes args by parameter position without
  // checking its size.
  if (place != nullptr && place->arity(table) != args.size()) {
    std::fprintf(stderr, "yskacall: %s takes %zu arguments\n", place->name, place->arity(table));
    return 2;
  }

  unsigned short hh = 0;
  std::vector<unsigned short> controllers;
  if (host) {
    HostContextRecord record = {};
    record.wSignature = HOST_CONTEXT_SIGNATURE;
    record.wVersion = YSKA_VERSION_512;
    record.dwHostContextId = 140;
    std::strcpy(record.szHostText1, "yskacall");
    hh = table.RegisterHostContext(&record);
    std::printf("host %u\n", hh);
    // The index is passed as one byte, so 256 rounds cover every value before it would wrap to 0.
    // The first zero result ends the discovery.
    for (unsigned index = 0; index < 256; ++index) {
      ControllerContext ctx = {};
      table.SetupContext(hh, &ctx);
      if (table.FindPciIdX(hh, &ctx, static_cast<unsigned char>(index),
                           static_cast<uint32_t>(classCode),
                           static_cast<uint32_t>(subsystem)) == 0)
        break;
      // Registers the context only when it does not already carry a handle, since a nonzero
      // wCtlrHandle is used as it is.
      unsigned short h = ctx.wCtlrHandle != 0 ? ctx.wCtlrHandle : table.RegisterCtlrContext(&ctx);
      controllers.push_back(h);
      std::printf("controller %u slot %u interface %u subsystem 0x%08X\n", h, ctx.wSlot,
                  ctx.dwInterface, ctx.area.local.dwSubsystemId);
    }
    // Target handles are printed but not added to controllers, so the search goes one level deep
    // and the vector does not grow while it is walked.
    for (size_t c = 0; targets && c < controllers.size(); ++c) {
      if (table.MakeHost(hh, controllers[c]) == 0)
        continue;
      for (unsigned index = 0; index < 256; ++index) {
        ControllerContext ctx = {};
        table.SetupContext(hh, &ctx);
        if (table.GetTarget(hh, controllers[c], &ctx, static_cast<unsigned char>(index)) == 0)
          break;
        unsigned short h =
            ctx.wCtlrHandle != 0 ? ctx.wCtlrHandle : table.RegisterCtlrContext(&ctx);
        std::printf("target %u behind %u interface %u\n", h, controllers[c], ctx.dwInterface);
      }
    }
  }

  int rc = 0;
  if (place != nullptr) {
    Outcome outcome = place->call(table, args);
    if (outcome.hasValue)
      std::printf("status %llu (0x%llX)\n", outcome.value, outcome.value);
    // Read directly after the place returns, before UnRegisterHostContext, so no other table call
    // comes in between.
    std::printf("crLastError %u\n", table.GetErrorResultCode());
    for (size_t a = 0; a < args.size(); ++a) {
      if (!args[a].isBuffer)
        continue;
      // Numbered by position among all arguments, not among buffers: with the arguments 5 out:4
      // the buffer is printed as buf1.
      std::string label = "buf" + std::to_string(a);
      printHex(label.c_str(), args[a].bytes.data(), args[a].bytes.size());
    }
  }
  if (host)
    table.UnRegisterHostContext(hh);
  std::fflush(stdout);
  return rc;
}
