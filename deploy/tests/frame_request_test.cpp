// A sub-service's requests through the frame, the transport's pipes and the scriptable manager:
// answers reach the thread that asked whichever thread reads them, and a request that the manager
// never answers ends when the program begins exiting.
#include "subservice_frame.h"
#include "vrk_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace zrv::deploy;

using Work = std::function<void(Frame &, zrv::vrk::Manager &)>;

// Runs `work` on a thread of its own once the program has registered; the frame's main returns
// when the work has made the program exit. The thread is counted in the frame, as a program's own
// threads are, so the frame waits for it before it shuts down.
class RequestProgram : public SubService {
public:
  RequestProgram(zrv::vrk::Manager &manager, Work work)
      : manager_(manager), work_(std::move(work)) {}
  ~RequestProgram() override {
    if (worker_.joinable()) worker_.join();
  }
  const Profile &profile() const override { return profile_; }
  void registrationAnswer(Frame &, const RegistrationRecord &, int32_t) override {}
  void serve(Frame &, uint32_t) override {}
  void registered(Frame &frame) override {
    frame.countThread();
    worker_ = std::thread([this, &frame] {
      if (manager_.waitRegistrations("REQ", 1, std::chrono::seconds(30))) work_(frame, manager_);
      frame.setExiting();
      frame.uncountThread();
    });
  }

private:
  zrv::vrk::Manager &manager_;
  Work work_;
  std::thread worker_;
  Profile profile_{"root\n", "unload\n", "/dev/zrvreq_r", "/dev/zrvreq_w", "r\n", "w\n",
                   "REQ", "REQ", {5000}, {VRK_OUTPUT_DATA, VRK_PROMPT_FOR_STRING}, {}};
};

class FrameRequest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zrv-frame-request-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("ZRV_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Runs the program with `work` against a fresh manager.
  void run(const Work &work) {
    zrv::vrk::Manager manager;
    RequestProgram program(manager, work);
    Frame frame(program);
    char name[] = "req", mg[] = "-MG";
    char *argv[] = {name, mg};
    frame.main(2, argv);
  }

  std::string root_;
};

TEST_F(FrameRequest, EachThreadGetsItsOwnAnswers) {
  constexpr int kThreads = 4, kRounds = 100;
  int wrong = 0, failed = 0;
  run([&](Frame &frame, zrv::vrk::Manager &) {
    std::vector<std::thread> threads;
    std::vector<int> wrongOf(kThreads, 0), failedOf(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(i);
          ItemWriter w;
          w.str(text);
          Packet answer;
          if (frame.request(VRK_OUTPUT_DATA, w.bytes(), answer) != 0) {
            ++failedOf[t];
            continue;
          }
          ItemReader r(answer);
          if (r.stringItem().value != text) ++wrongOf[t]; // the manager answers with the text sent
        }
      });
    for (auto &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
      wrong += wrongOf[t];
      failed += failedOf[t];
    }
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);
}

// The asking thread is not one the program counted: the frame itself ends its request and waits
// for it to leave before the pipes close and the frame goes.
TEST_F(FrameRequest, AnUnansweredRequestEndsWhenTheProgramExits) {
  int result = 0;
  bool asked = false;
  std::chrono::steady_clock::duration waited{};
  std::thread asker;
  run([&](Frame &frame, zrv::vrk::Manager &manager) {
    // The manager has no entry queued for a prompt: it never answers.
    const auto start = std::chrono::steady_clock::now();
    asker = std::thread([&, start] {
      Packet answer;
      result = frame.request(VRK_PROMPT_FOR_STRING, ItemWriter().str("Name:").bytes(), answer);
      waited = std::chrono::steady_clock::now() - start;
    });
    asked = manager
                .waitFor([](const zrv::vrk::Record &r) {
                  return r.incoming && r.packet.header.opCode == VRK_PROMPT_FOR_STRING;
                })
                .has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Returning makes the program exit while the request still waits.
  });
  asker.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(result, VRK_NO_RESULT);
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(30));
}

} // namespace
