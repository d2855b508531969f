// yskacall, the test driver, run as its own process: binding, registration and discovery through
// the library loaded by name, and the information manager missing or incomplete.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct DriverRun {
  int status;
  std::string out;
};

// Runs yskacall with the given information-manager directory first on the library search path.
DriverRun yskacall(const std::string &imgrDir, const std::string &args) {
  std::string command = "LD_LIBRARY_PATH='" + imgrDir + "' " ZRV_BIN_DIR "/yskacall " + args;
  FILE *pipe = popen(command.c_str(), "r");
  DriverRun run{-1, {}};
  if (pipe == nullptr)
    return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    run.out.append(buf, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A private copy of libYSKA.so, so that nothing beside it can answer for the information manager.
class YskaDriver : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/yskadriverXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directory(dir / "empty");
    fs::copy_file(fs::path(ZRV_LIB_DIR) / "libYSKA.so", dir / "libYSKA.so");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string library() const { return "--library " + (dir / "libYSKA.so").string(); }
  fs::path dir;
};

TEST_F(YskaDriver, YskaMissingInformationManagerRegistersNoHost) {
  DriverRun run = yskacall((dir / "empty").string(), library() + " GetYSKAVersion");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("host 0\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("status 512 (0x200)\n"), std::string::npos) << run.out;
}

TEST_F(YskaDriver, YskaIncompleteInformationManagerRegistersNoHost) {
  DriverRun run = yskacall(YSKA_PARTIAL_FAKE_DIR, library() + " none");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("host 0\n"), std::string::npos) << run.out;
}

TEST_F(YskaDriver, YskaCallsAPlaceByNameAndPrintsItsBuffers) {
  // The fake has no controllers: the place answers for an unknown handle, the buffer is cleared.
  DriverRun run = yskacall(YSKA_FAKE_DIR, library() + " GetWorldWideName 150 in:41424300");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("status 0 (0x0)\ncrLastError 0\nbuf1 00424300\n"), std::string::npos)
      << run.out;
  DriverRun bad = yskacall(YSKA_FAKE_DIR, library() + " NoSuchPlace");
  EXPECT_EQ(bad.status, 2);
  DriverRun arity = yskacall(YSKA_FAKE_DIR, library() + " DeviceSlot 1 2");
  EXPECT_EQ(arity.status, 2);
  DriverRun missing = yskacall(YSKA_FAKE_DIR, "--library /nonexistent/libYSKA.so none");
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.out.find("load failed: "), std::string::npos);
}

} // namespace
