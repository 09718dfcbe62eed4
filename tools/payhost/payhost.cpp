// The stand-in host program: it sets the data directory, loads the module at
// run time, calls its entry procedure and shows what the module left in the
// shared globals.
#include <dlfcn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "platform/host/payhost.h"

namespace {

std::string DefaultModulePath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libampgen.so";
  self[n] = '\0';
  // Beside this program, as the build leaves them, or in the module's own
  // directory of an installed tree, wherever that tree was copied.
  const auto dir = std::filesystem::path(self).parent_path();
  for (const auto& candidate : {dir / "libampgen.so", dir / AMPGEN_MODULE_DIR_FROM_PROGRAM / "libampgen.so"})
    if (std::filesystem::exists(candidate)) return std::filesystem::weakly_canonical(candidate).string();
  return "libampgen.so";
}

void Show(const char* name, const char* value) { std::printf("%-15s \"%s\"\n", name, value); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Stand-in host: loads the AMPGEN module, calls its entry procedure AMPGEN@F and,\n"
      "when it returns, prints the response byte and the six shared globals.\n"};
  app.footer(
      "Environment:\n"
      "  AMPGEN_AUTOCLOSE=1   the module's window closes by itself right after it opens, so that\n"
      "                       the call returns without a user: the switch for unattended runs\n"
      "  QT_QPA_PLATFORM      the Qt platform to show the window on; \"offscreen\" needs no display");
  std::string data;
  std::string module = DefaultModulePath();
  bool on_thread = false;
  app.add_option("--data", data, "the data directory (GLO_PATH); a trailing \"/\" is added when missing")
      ->required();
  app.add_option("--module", module, "the module to load")->capture_default_str();
  app.add_flag("--thread", on_thread, "make the call on a new thread instead of the main one");
  CLI11_PARSE(app, argc, argv);

  // Without a display the module could only refuse; say so and fail.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    std::cerr << "payhost: no display to open the module's window on: set DISPLAY or WAYLAND_DISPLAY, or "
                 "QT_QPA_PLATFORM=offscreen to run without one\n";
    return 1;
  }

  if (data.empty() || data.back() != '/') data += '/';
  if (data.size() >= sizeof GLO_PATH) {
    std::cerr << "payhost: the data directory is longer than " << sizeof GLO_PATH - 1 << " characters\n";
    return 2;
  }
  std::strncpy(GLO_PATH, data.c_str(), sizeof GLO_PATH - 1);

  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::cerr << "payhost: cannot load " << module << ": " << dlerror() << "\n";
    return 1;
  }
  auto* entry = reinterpret_cast<void (*)()>(dlvsym(handle, "AMPGEN", "F"));
  if (entry == nullptr) {
    std::cerr << "payhost: " << module << " has no AMPGEN@F\n";
    return 1;
  }

  unsigned char response = 0;
  auto call = [&] {
    GLOBALREQUEST = 1;
    entry();
    response = GLOBALRESPONSE;  // the calling thread's own
  };
  if (on_thread) {
    std::thread caller(call);
    caller.join();
  } else {
    call();
  }

  std::printf("GLOBALRESPONSE  %u\n", response);
  Show("GLO_ANO", GLO_ANO);
  Show("GLO_MES", GLO_MES);
  Show("GLO_PATH", GLO_PATH);
  Show("GLO_INPUT", GLO_INPUT);
  Show("GLO_OUPUT", GLO_OUPUT);
  std::printf("%-15s %d\n", "GLO_TREG", GLO_TREG);
  return 0;
}
