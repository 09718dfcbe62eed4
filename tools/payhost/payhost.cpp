// The stand-in host program: it sets the data directory, loads the module at
// run time, calls its entry procedure and shows what the module left in the
// shared globals.
#include <dlfcn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "platform/files/file_system.h"
#include "platform/host/payhost.h"

namespace {

std::string DefaultModulePath() {
  auto& files = platform::files::Files();
  std::string self;
  if (files.RealPath("/proc/self/exe", self) != 0) return "libampgen.so";
  // Beside this program, as the build leaves them, or in the module's own
  // directory of an installed tree, wherever that tree was copied.
  const auto dir = std::filesystem::path(self).parent_path();
  for (const auto& candidate : {dir / "libampgen.so", dir / AMPGEN_MODULE_DIR_FROM_PROGRAM / "libampgen.so"})
    if (std::string resolved; files.RealPath(candidate.string(), resolved) == 0) return resolved;
  return "libampgen.so";
}

// What the exit code tells a script, as ampgen's does.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // no display, no module, or lost output
constexpr int kExitUsage = 2;   // the command line was wrong

struct Options {
  std::string data;
  std::string module = DefaultModulePath();
  bool on_thread = false;
};

void DescribeCommandLine(CLI::App& app, Options& options) {
  app.set_version_flag("-V,--version", "payhost (ampgen) " AMPGEN_VERSION "\n" AMPGEN_COPYRIGHT,
                       "Display program version information and exit");
  app.footer(
      "Environment:\n"
      "  AMPGEN_AUTOCLOSE=1   the module's window closes by itself right after it opens, so that\n"
      "                       the call returns without a user: the switch for unattended runs\n"
      "  QT_QPA_PLATFORM      the Qt platform to show the window on; \"offscreen\" needs no display");
  app.add_option("--data", options.data, "the data directory (GLO_PATH); a trailing \"/\" is added when missing")
      ->required();
  app.add_option("--module", options.module, "the module to load")->capture_default_str();
  app.add_flag("--thread", options.on_thread, "make the call on a new thread instead of the main one");
}

bool HasADisplay() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Into GLO_PATH, ending in "/"; false, having said why, when it does not fit.
bool SetDataDirectory(std::string data) {
  if (data.empty() || data.back() != '/') data += '/';
  if (data.size() >= sizeof GLO_PATH) {
    std::cerr << "payhost: the data directory is longer than " << sizeof GLO_PATH - 1 << " characters\n";
    return false;
  }
  std::strncpy(GLO_PATH, data.c_str(), sizeof GLO_PATH - 1);
  return true;
}

using EntryProcedure = void (*)();

// The module's AMPGEN@F; null, having said why, when there is none.
EntryProcedure LoadEntryProcedure(const std::string& module) {
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::cerr << "payhost: cannot load " << module << ": " << dlerror() << "\n";
    return nullptr;
  }
  auto* entry = reinterpret_cast<EntryProcedure>(dlvsym(handle, "AMPGEN", "F"));
  if (entry == nullptr) std::cerr << "payhost: " << module << " has no AMPGEN@F\n";
  return entry;
}

// Calls it as the payroll application does, and returns its response.
unsigned char Call(EntryProcedure entry) {
  GLOBALREQUEST = 1;
  entry();
  return GLOBALRESPONSE;  // the calling thread's own
}

void Show(const char* name, const char* value) { std::printf("%-15s \"%s\"\n", name, value); }

void ShowGlobals(unsigned char response) {
  std::printf("GLOBALRESPONSE  %u\n", response);
  Show("GLO_ANO", GLO_ANO);
  Show("GLO_MES", GLO_MES);
  Show("GLO_PATH", GLO_PATH);
  Show("GLO_INPUT", GLO_INPUT);
  Show("GLO_OUPUT", GLO_OUPUT);
  std::printf("%-15s %d\n", "GLO_TREG", GLO_TREG);
}

// The exit code once everything is written: a failure when standard
// output could not take it, said once, with the system's reason (errno,
// cleared before the writing began).
int WithOutputChecked(int code) {
  std::cout.flush();
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return code;
  const int reason = errno;
  std::cerr << "payhost: standard output cannot be written" << (reason != 0 ? ": " : "")
            << (reason != 0 ? std::strerror(reason) : "") << "\n";
  return code == kExitOk ? kExitFailed : code;
}

// Help and the version go to standard output; an error says what was wrong
// after the program's name, as ampgen's do.
int ParseFailure(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_exit_code() == 0) {
    errno = 0;
    app.exit(e, std::cout, std::cerr);
    return WithOutputChecked(kExitOk);
  }
  std::string what = e.what();
  if (!what.empty() && what[0] >= 'A' && what[0] <= 'Z' && !(what.size() > 1 && what[1] >= 'A' && what[1] <= 'Z'))
    what[0] = static_cast<char>(what[0] - 'A' + 'a');
  std::cerr << "payhost: " << what << "\nTry 'payhost --help' for more information.\n";
  return kExitUsage;
}

// Loads the module, calls it and shows what it left.
int Run(const Options& options) {
  // Without a display the module could only refuse; say so and fail.
  if (!HasADisplay()) {
    std::cerr << "payhost: no display to open the module's window on: set DISPLAY or WAYLAND_DISPLAY, or "
                 "QT_QPA_PLATFORM=offscreen to run without one\n";
    return kExitFailed;
  }
  if (!SetDataDirectory(options.data)) return kExitUsage;
  const EntryProcedure entry = LoadEntryProcedure(options.module);
  if (entry == nullptr) return kExitFailed;
  const unsigned char response = Call(entry);
  errno = 0;
  ShowGlobals(response);
  return WithOutputChecked(kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Stand-in host: loads the AMPGEN module, calls its entry procedure AMPGEN@F and,\n"
      "when it returns, prints the response byte and the six shared globals.\n"};
  Options options;
  DescribeCommandLine(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseFailure(app, e);
  }
  if (!options.on_thread) return Run(options);
  // The Qt objects the module makes belong to the thread that called it:
  // that thread also ends the process, so that they go on the thread they
  // belong to, and Qt has nothing to say about timers of another thread.
  std::thread caller([&] { std::exit(Run(options)); });
  caller.join();
  return kExitFailed;  // never reached: the caller ends the process
}
