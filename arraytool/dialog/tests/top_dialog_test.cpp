// The dialog controller over a recording environment: which image operation runs, the key the
// factory gets, which set services are fetched and which commands each stage applies, which read
// services are collected, and which page the receiver gets with which handles.
#include "dialog/top_dialog.h"
#include "base/install_paths.h"

#include "pages/advanced_pages.h"
#include "replicator/error_qtr_page.h"
#include "pages/express_pages.h"
#include "pages/testing/fake_get_service.h"
#include "pages/testing/recording_output.h"
#include "pages/message_pages.h"
#include "replicator/replicator.h"
#include "pages/task_settings_pages.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Trace = std::vector<std::string>;

namespace Cmd = DialogCommand;
constexpr std::int32_t Ordinary = 25;      // an ordinary command of a form
constexpr std::int32_t OtherOrdinary = 26; // a second one

// A read service that remembers its service id.
class IdService : public PagesTesting::FakeGetService {
public:
  IdService(int id, const std::string &focus) : FakeGetService(focus), id(id) {}
  const int id;
};

// Records each command applied to it; a scripted command reports an error instead.
class RecordingSetService : public Service::SetService {
public:
  RecordingSetService(int id, Trace &trace, const std::set<std::int32_t> &failing)
      : id_(id), trace_(&trace), failing_(failing) {
    for (int command = 0; command < 256; ++command)
      for (int kind = Service::WriteNoValue; kind <= Service::WriteText; ++kind) registerParameter(command, kind, command);
  }

protected:
  void applyNoValue(int p, Service::JErrorReceiver &r) override { record(p, r); }
  void applyChoice(int p, Option::EnChoice, Service::JErrorReceiver &r) override { record(p, r); }
  void applyNumber(int p, const unsigned long long &, Service::JErrorReceiver &r) override { record(p, r); }
  void applyNumberList(int p, const Service::NumberList &, Service::JErrorReceiver &r) override { record(p, r); }
  void applyPercent(int p, Unit::Percent, Service::JErrorReceiver &r) override { record(p, r); }
  void applyReserved(int p, const Service::ReservedValue &, Service::JErrorReceiver &r) override { record(p, r); }
  void applyText(int p, const std::string &, Service::JErrorReceiver &r) override { record(p, r); }
  void applyTextList(int p, const Service::TextList &, Service::JErrorReceiver &r) override { record(p, r); }

private:
  void record(int command, Service::JErrorReceiver &receiver) {
    trace_->push_back("apply " + std::to_string(id_) + " " + std::to_string(command));
    if (failing_.contains(command)) {
      Glue::JError error(1000 + command);
      error.setControllerContext("CTR0001-");
      receiver.receive(error);
    }
  }
  int id_;
  Trace *trace_;
  std::set<std::int32_t> failing_;
};

class RecordingFactory : public Service::ServiceFactory {
public:
  RecordingFactory(Trace &trace, const std::set<std::int32_t> &failing, std::vector<ServiceHandle> &handedOut)
      : trace_(&trace), failing_(failing), handedOut_(&handedOut) {}
  ServiceHandle getService(int id, const Glue::Focus &focus, Glue::JError &error) override {
    trace_->push_back("get " + std::to_string(id));
    error = Glue::JError(2562); // a scratch error: it must never reach the page
    auto service = std::make_shared<IdService>(id, focus.asText());
    handedOut_->push_back(service);
    return service;
  }
  std::shared_ptr<Service::SetService> setService(int id, const Glue::Focus &, Glue::JError &) override {
    trace_->push_back("set " + std::to_string(id));
    return std::make_shared<RecordingSetService>(id, *trace_, failing_);
  }

private:
  Trace *trace_;
  std::set<std::int32_t> failing_;
  std::vector<ServiceHandle> *handedOut_;
};

class RecordingEnvironment : public DialogEnvironment {
public:
  void runImageOperation(const ImageCommandEntry &entry, const Glue::User &, const Glue::Focus &,
                         const Glue::Tag &, Glue::JError &error) override {
    trace.push_back("image " + std::to_string(entry.commandId));
    error = Glue::JError(2564); // dropped unread
  }
  std::unique_ptr<Service::ServiceFactory> makeFactory(const Glue::User &user, const Glue::Focus &focus,
                                                       const Glue::Tag &tag, Glue::JError &error) override {
    trace.push_back("factory " + user.name() + " " + focus.asText() + " " + tag.asText() +
                    (tag.stamps() ? " stamps" : " no-stamp"));
    if (factoryError != 0) error = Glue::JError(factoryError);
    return std::make_unique<RecordingFactory>(trace, failing, handedOut);
  }

  Trace trace;
  std::set<std::int32_t> failing;
  std::int32_t factoryError = 0;
  std::vector<ServiceHandle> handedOut;
};

// A request with every part scripted; it counts its own deletion.
class FakeRequest : public Glue::Request {
public:
  FakeRequest(std::string source, std::string target, int *deleted = nullptr)
      : source_(std::move(source)), target_(std::move(target)), deleted_(deleted) {}
  ~FakeRequest() override {
    if (deleted_) ++*deleted_;
  }
  FakeRequest &command(std::int32_t id, std::string_view value = "*x") {
    commands_.push_back(Glue::makeCommand(id, value));
    return *this;
  }
  FakeRequest &tag(const Glue::Tag &tag) {
    tag_ = tag;
    return *this;
  }
  std::string sourcePage() const override { return source_; }
  std::string targetPage() const override { return target_; }
  Glue::User user() const override { return Glue::User("ABCD"); }
  Glue::Focus focus() const override { return Glue::Focus("CTR0001-"); }
  Glue::Tag tag() const override { return tag_; }
  Glue::CommandList::const_iterator commandsBegin() const override { return commands_.begin(); }
  Glue::CommandList::const_iterator commandsEnd() const override { return commands_.end(); }

private:
  std::string source_;
  std::string target_;
  Glue::Tag tag_{1065000000, 3, true};
  Glue::CommandList commands_;
  int *deleted_;
};

class RecordingSource : public OutputCallbackSource {
public:
  void setSink(std::shared_ptr<OutputCallbackSink> sink) override {
    ++calls;
    page = std::move(sink);
  }
  int calls = 0;
  std::shared_ptr<OutputCallbackSink> page;
};

class TopDialogTest : public ::testing::Test {
protected:
  void SetUp() override { TopDialogImpl::instance().setEnvironment(&env); }
  // The process-wide dialog keeps its last session, and with it the last request, until the next
  // known page: one more request without a deletion counter takes its place, so the next test
  // does not delete a request that counts into this test's finished locals.
  void TearDown() override {
    run(std::make_unique<FakeRequest>("UB-00", "UB-00"));
    TopDialogImpl::instance().setEnvironment(nullptr);
  }

  // Runs the request through TopDialog and returns what it returned.
  int run(std::unique_ptr<FakeRequest> request) { return TopDialog().process(std::move(request), source, target); }
  // The ids of the read services handed to the delivered page, in order, with each handle still
  // held by the page.
  std::vector<int> heldServiceIds() const {
    std::vector<int> ids;
    for (const ServiceHandle &handle : env.handedOut)
      if (handle.use_count() > 1) ids.push_back(static_cast<const IdService &>(*handle).id);
    return ids;
  }

  RecordingEnvironment env;
  RecordingSource source;
  OSKTarget target{"/start.htm"};
};

std::unique_ptr<FakeRequest> request(std::string from, std::string to, std::initializer_list<std::int32_t> commands = {},
                                     int *deleted = nullptr) {
  auto made = std::make_unique<FakeRequest>(std::move(from), std::move(to), deleted);
  for (std::int32_t id : commands) made->command(id);
  return made;
}

const std::string Factory = "factory ABCD CTR0001- 1065000000_3 stamps";

// The code the delivered error page shows.
std::string errorPageText(OutputCallbackSink &page) {
  PagesTesting::RecordingOutputCallback out;
  dynamic_cast<Presentation &>(page).write(PxErrorCritical::ErrorInfoKey, out);
  return out.text();
}

TEST_F(TopDialogTest, SubmitServiceGetsTheCommandAndThePageGetsTheRowsServices) {
  EXPECT_EQ(run(request("LB-01", "LB-02", {Ordinary})), 0);
  EXPECT_EQ(env.trace, (Trace{Factory, "set 11", "apply 11 25", "get 12", "get 11", "get 11"}));
  ASSERT_EQ(source.calls, 1);
  EXPECT_NE(dynamic_cast<PxLB02 *>(source.page.get()), nullptr);
  EXPECT_EQ(heldServiceIds(), (std::vector<int>{12, 11, 11}));
  // The page belongs to the receiver: releasing it gives the handles back.
  source.page.reset();
  EXPECT_EQ(heldServiceIds(), std::vector<int>{});
}

TEST_F(TopDialogTest, TransactionCommandsGoToTheSaveServiceAroundTheSubmit) {
  struct Case {
    const char *from;
    const char *to;
    std::initializer_list<std::int32_t> commands;
    Trace stages; // after the factory, before the page services
  };
  const Case cases[] = {
      // BEGIN_TRANSACTION first to the save service; the submit service gets the rest only.
      {"LB-01", "LB-02", {Ordinary, Cmd::BeginTransaction, OtherOrdinary},
       {"set 14", "apply 14 13", "set 11", "apply 11 25", "apply 11 26"}},
      // END_TRANSACTION after every other command.
      {"UB-CS-01", "UB-CS-05", {Cmd::EndTransaction, Ordinary, OtherOrdinary},
       {"set 15", "apply 15 25", "apply 15 26", "set 14", "apply 14 36"}},
      {"UB-CS-01", "UB-CS-05", {Cmd::UndoTransaction, Ordinary},
       {"set 15", "apply 15 25", "set 14", "apply 14 79"}},
      // The submit service is fetched although no command passes its filter.
      {"UB-00", "UB-00", {Cmd::BeginTransaction}, {"set 14", "apply 14 13", "set 14"}},
      // No submit service on the from-row: only the transaction stages.
      {"LB-CONFIG", "UB-00", {Cmd::BeginTransaction, Ordinary, Cmd::EndTransaction},
       {"set 14", "apply 14 13", "set 14", "apply 14 36"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    env.trace.clear();
    run(request(c.from, c.to, c.commands));
    ASSERT_GE(env.trace.size(), c.stages.size() + 1);
    EXPECT_EQ(env.trace.front(), Factory);
    EXPECT_EQ(Trace(env.trace.begin() + 1, env.trace.begin() + 1 + long(c.stages.size())), c.stages);
    EXPECT_EQ(env.trace[1 + c.stages.size()], "get 12") << "then the page services";
  }
}

TEST_F(TopDialogTest, AnErrorStopsItsStageSkipsTheLaterOnesAndChoosesTheErrorPage) {
  struct Case {
    std::set<std::int32_t> failing;
    std::initializer_list<std::int32_t> commands;
    Trace trace;
    std::string code;
  };
  const Case cases[] = {
      // The submit service fails on its first command: its second is not applied, and the
      // transaction end does not run.
      {{Ordinary}, {Ordinary, OtherOrdinary, Cmd::EndTransaction},
       {Factory, "set 15", "apply 15 25", "get 12"}, "1025"},
      // The transaction start fails: no submit, no end.
      {{Cmd::BeginTransaction}, {Cmd::BeginTransaction, Ordinary, Cmd::EndTransaction},
       {Factory, "set 14", "apply 14 13", "get 12"}, "1013"},
      // The transaction end fails after the submit ran.
      {{Cmd::EndTransaction}, {Ordinary, Cmd::EndTransaction},
       {Factory, "set 15", "apply 15 25", "set 14", "apply 14 36", "get 12"}, "1036"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    env.trace.clear();
    env.failing = c.failing;
    source.calls = 0;
    run(request("UB-CS-01", "UB-CS-05", c.commands));
    EXPECT_EQ(env.trace, c.trace);
    ASSERT_EQ(source.calls, 1);
    ASSERT_NE(dynamic_cast<PxErrorCritical *>(source.page.get()), nullptr);
    EXPECT_NE(errorPageText(*source.page).find(c.code), std::string::npos) << errorPageText(*source.page);
  }
}

TEST_F(TopDialogTest, AnImageThatCannotBeHadSkipsEveryStage) {
  env.factoryError = Glue::JError::LockedByOtherUser;
  run(request("UB-CS-01", "UB-CS-05", {Cmd::BeginTransaction, Ordinary, Cmd::EndTransaction}));
  EXPECT_EQ(env.trace, (Trace{Factory, "get 12"}));
  ASSERT_NE(dynamic_cast<PxErrorCritical *>(source.page.get()), nullptr);
  EXPECT_NE(errorPageText(*source.page).find("2564"), std::string::npos);
  EXPECT_EQ(target.path(), htmlRoot() + "/" + std::string(PxErrorCritical::templateFor(2564)));

  // A script row takes the script error page's services from the same row; the page reports the
  // error to the replicator's error output (a stream here, not the working directory's file).
  env.trace.clear();
  std::ostringstream errors;
  QTR::ArrayConfigurationReplicator::setErrorStream(&errors);
  run(request("CLI_QTR_SAVE", "CLI_QTR_SAVE", {Ordinary}));
  QTR::ArrayConfigurationReplicator::setErrorStream(nullptr);
  EXPECT_EQ(env.trace, (Trace{"factory ABCD CTR0001- 1065000000_3 no-stamp", "get 12"}));
  EXPECT_NE(dynamic_cast<PxErrorQTR *>(source.page.get()), nullptr);
  EXPECT_EQ(errors.str(),
            "ZAK Configuration Replication Error\nERROR: Controller is locked by another machine or user\r\n\n");
}

TEST_F(TopDialogTest, OnlyTheFirstImageCommandRunsAndNoneReachesTheSubmit) {
  run(request("UB-00", "UB-00", {Cmd::ImageOverride, Cmd::ImageUnlock, Ordinary, Cmd::ImageExitClientSession}));
  // The image operation's error is dropped: the page is the ordinary one.
  EXPECT_EQ(env.trace, (Trace{"image 48", Factory, "set 14", "apply 14 25", "get 12", "get 16", "get 19", "get 14"}));
  EXPECT_NE(dynamic_cast<PxUB00 *>(source.page.get()), nullptr);
}

TEST_F(TopDialogTest, EarlyEndWithoutOtherCommandsOnARowWithoutPages) {
  struct Case {
    const char *from;
    const char *to;
    std::initializer_list<std::int32_t> commands;
    Trace trace;
  };
  const Case cases[] = {
      {"UB-00", "CC-INIT", {}, {}},
      {"UB-00", "CC-INIT", {Cmd::ImageUnlock}, {"image 47"}},
      {"UB-00", "ZAK-EXIT", {Cmd::ImageExitClientSession, Cmd::ImageUnlock}, {"image 46"}},
      // With commands the stages run, but the row has no page: nothing is delivered.
      {"UB-00", "ZAK-EXIT", {Ordinary}, {"factory ABCD CTR0001- 1065000000_3 no-stamp", "set 14", "apply 14 25"}},
      {"CC-INIT", "NO-SUCH-PAGE", {Ordinary}, {Factory, "set 17", "apply 17 25"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    env.trace.clear();
    EXPECT_EQ(run(request(c.from, c.to, c.commands)), 0);
    EXPECT_EQ(env.trace, c.trace);
    EXPECT_EQ(source.calls, 0);
  }
}

TEST_F(TopDialogTest, SpecialPagesHandTheFactoryAKeyThatDoesNotStamp) {
  struct Case {
    const char *to;
    bool stamps;
  };
  for (const Case &c : {Case{"AV-00", false}, Case{"UB-00", true}, Case{"AM-EA-02", false}, Case{"AM-EA-03", true},
                        Case{"CLI_QTR_INPUT_CONFIG", false}, Case{"LB-02", true}}) {
    SCOPED_TRACE(c.to);
    env.trace.clear();
    // The request's own flag is the opposite: the key is read back from its text.
    auto made = request("UB-00", c.to);
    made->tag(Glue::Tag(1065000000, 3, !c.stamps));
    run(std::move(made));
    ASSERT_FALSE(env.trace.empty());
    EXPECT_EQ(env.trace.front(),
              std::string("factory ABCD CTR0001- 1065000000_3 ") + (c.stamps ? "stamps" : "no-stamp"));
    EXPECT_EQ(TopDialogImpl::instance().session()->outsideSpecialList(), c.stamps);
  }
}

TEST_F(TopDialogTest, UnknownSourceAndRowsThatListAServiceTwice) {
  // Unknown source: row 0, no submit service; the data page.
  run(request("NO-SUCH-PAGE", "DATA", {Ordinary}));
  EXPECT_EQ(env.trace, (Trace{Factory, "get 12"}));
  EXPECT_NE(dynamic_cast<PxData *>(source.page.get()), nullptr);
  EXPECT_EQ(TopDialogImpl::instance().session()->sourcePageName(), "");

  env.trace.clear();
  env.handedOut.clear();
  run(request("", "BLINK"));
  EXPECT_EQ(env.trace, (Trace{"factory ABCD CTR0001- 1065000000_3 no-stamp", "get 12", "get 12"}));
  EXPECT_NE(dynamic_cast<PxCommon *>(source.page.get()), nullptr);
  EXPECT_EQ(heldServiceIds(), (std::vector<int>{12, 12}));
  ASSERT_EQ(env.handedOut.size(), 2u);
  EXPECT_NE(env.handedOut[0], env.handedOut[1]) << "two handles of the common service";
}

TEST_F(TopDialogTest, SessionsKeepTheirRequestUntilTheNextKnownPage) {
  int firstDeleted = 0;
  int ignoredDeleted = 0;
  int secondDeleted = 0;
  run(request("UB-00", "UB-00", {Ordinary}, &firstDeleted));
  const std::shared_ptr<DialogSession> first = TopDialogImpl::instance().session();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(firstDeleted, 0);
  EXPECT_EQ(first->sourcePageName(), "UB-00");

  // Both names empty or unknown: no session, the request goes at once, the last session stays.
  env.trace.clear();
  run(request("", "NO-SUCH-PAGE", {Ordinary}, &ignoredDeleted));
  EXPECT_EQ(ignoredDeleted, 1);
  EXPECT_EQ(env.trace, Trace{});
  EXPECT_EQ(TopDialogImpl::instance().session(), first);
  EXPECT_EQ(source.calls, 1);

  run(request("UB-00", "UB-00", {}, &secondDeleted));
  EXPECT_NE(TopDialogImpl::instance().session(), first);
  EXPECT_EQ(firstDeleted, 0) << "still held here";
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(secondDeleted, 0);
}

TEST(CommandFilter, OnlyListsWinOverExceptLists) {
  const auto accepted = [](const CommandFilter &filter) {
    std::vector<std::int32_t> ids;
    for (std::int32_t id : {Ordinary, Cmd::BeginTransaction, Cmd::EndTransaction, Cmd::UndoTransaction,
                            Cmd::ImageExitClientSession, Cmd::ImageUnlock, Cmd::ImageOverride})
      if (filter.accepts(*Glue::makeCommand(id, "DEFAULT"))) ids.push_back(id);
    return ids;
  };
  EXPECT_EQ(accepted(CommandFilter::transactionStart()), (std::vector<std::int32_t>{13}));
  EXPECT_EQ(accepted(CommandFilter::submit()), (std::vector<std::int32_t>{Ordinary}));
  EXPECT_EQ(accepted(CommandFilter::transactionEnd()), (std::vector<std::int32_t>{36, 79}));
  EXPECT_EQ(accepted(CommandFilter::otherCommand()), (std::vector<std::int32_t>{Ordinary, 13, 36, 79}));
  EXPECT_EQ(accepted(CommandFilter({Ordinary}, {Ordinary})), (std::vector<std::int32_t>{Ordinary}));
}

} // namespace
