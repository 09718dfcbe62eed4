// Loads the built module as a host does and finds its entry procedure.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(ModuleExport, TheEntryProcedureIsFoundAsAmpgenAtVersionFAndAsPlainAmpgen) {
  void* module = dlopen(AMPGEN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << dlerror();
  void* versioned = dlvsym(module, "AMPGEN", "F");
  void* plain = dlsym(module, "AMPGEN");
  ASSERT_NE(nullptr, versioned) << dlerror();
  EXPECT_EQ(versioned, plain);
  // Nothing of the module's insides is exported.
  EXPECT_EQ(nullptr, dlsym(module, "_ZN6ampgen9Procedure4CallEv"));
  dlclose(module);
}

}  // namespace
