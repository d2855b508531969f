// The service framework over toy services: parameter tables and dispatch, the adapters' binding
// tables, the null and common services, the factory and its tables, and type conversion.
#include "model/drives/one_path_context.h"
#include "services/common_services.h"
#include "services/service_base.h"
#include "services/service_factory.h"
#include "services/request.h"
#include "services/type_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Service;

// Records notices and errors in the order they arrive.
class RecordingReceiver : public JErrorReceiver {
public:
  // The tests compare this whole vector, so a missing, extra or reordered callback fails them.
  std::vector<std::string> events;

protected:
  // This override only logs and sets no flag, so the hasError() result the tests check is kept by
  // the base class.
  void handleError(const Glue::JError &e) override { events.push_back("error " + std::to_string(e.code())); }
  void noticeNoValue(int c) override { events.push_back("note " + std::to_string(c)); }
  // The choice is logged as its number, so YES shows up as 182.
  void noticeChoice(int c, Option::EnChoice v) override {
    events.push_back("note " + std::to_string(c) + " choice " + std::to_string(v));
  }
  void noticeText(int c, const std::string &v) override { events.push_back("note " + std::to_string(c) + " text " + v); }
  void noticeTextList(int c, const TextList &v) override {
    events.push_back("note " + std::to_string(c) + " list " + std::to_string(v.size()));
  }
};

// Points at the running fixture's log. While it is null, record() drops what it is given, so a Toy
// also works outside a Framework test.
std::vector<std::string> *toyLog = nullptr;
// Number of Toy objects alive, counted by the constructor and destructor. The fixture expects it
// to be back at zero after each test.
int toyLive = 0;
// When set, the next Toy constructor throws, which imitates a service that fails while a factory
// builds it.
bool toyThrows = false;

// A toy service: its reads answer fixed values, its writes record what ran.
class Toy {
public:
  explicit Toy(ContextPtr context = nullptr) : context_(std::move(context)) {
    // The throw has to come before the increment: no destructor runs for an object whose
    // constructor threw, so a count taken earlier would never be given back.
    if (toyThrows)
      throw std::runtime_error("toy");
    ++toyLive;
  }
  // Virtual because a BigToy is handed to an adapter of Toy and destroyed through it.
  virtual ~Toy() { --toyLive; }
  bool isValid() const { return true; }

  std::string name() const { return "toy"; }
  // Differs from name() so that a test can tell which of two bindings for one id was taken.
  std::string other() const { return "other"; }
  Option::EnChoice yes() const { return Option::YES; }
  // Virtual so that the binding made from &Toy::size ends in the override when the service is a
  // BigToy.
  virtual unsigned long long size() { return 42; }
  void first(JErrorReceiver &) { record("first"); }
  void second(JErrorReceiver &) { record("second"); }
  // Returns an int through the comma operator, unlike the void setters around it, so bindWrite has
  // to accept a setter with a result too.
  int text(const std::string &v, JErrorReceiver &) { return record("text " + v), 1; }
  void list(const TextList &v, JErrorReceiver &) { record("list " + std::to_string(v.size())); }
  void choice(Option::EnChoice v, JErrorReceiver &) { record("choice " + std::to_string(v)); }
  // Tells a test whether the context made by a factory's converter reached the service.
  bool hasContext() const { return context_ != nullptr; }

  // Only declared here. The definitions follow the tables below, which in turn need the complete
  // class to name its members.
  static const ReadTable<Toy> *readTable();
  static const WriteTable<Toy> *writeTable();

private:
  static void record(const std::string &s) {
    if (toyLog)
      toyLog->push_back(s);
  }
  ContextPtr context_;
};

class BigToy : public Toy {
public:
  using Toy::Toy;
  // Declares no tables and inherits those of Toy, so a read of number 7 gives 4242 through the
  // same binding that gives 42 for a plain Toy.
  unsigned long long size() override { return 4242; }
};

constexpr ReadBinding<Toy, std::string> ToyTexts[] = {
    bindRead<&Toy::name>(1),
    bindRead<&Toy::other>(1), // a second registration of id 1: the first wins
    bindRead<&Toy::other>(2),
    {3, nullptr},             // registration stops here
    bindRead<&Toy::name>(4),
};
// Id 1 is also a text id. Each kind of value has its own table, so getChoice(1) gives YES while
// getText(1) gives "toy".
constexpr ReadBinding<Toy, Option::EnChoice> ToyChoices[] = {bindRead<&Toy::yes>(1)};
constexpr ReadBinding<Toy, unsigned long long> ToyNumbers[] = {bindRead<&Toy::size>(7)};
// Kinds left out here, such as text lists and percents, stay empty and read as empty values.
// Designated initializers must follow the order in which ReadTable declares its members.
constexpr ReadTable<Toy> ToyReads{.choices = ToyChoices, .numbers = ToyNumbers, .texts = ToyTexts};

// Id 10 is bound twice, and only first() may run for it. Ids 10 and 11 return in the text and
// choice tables below, so the kind of the value has to take part in the lookup.
constexpr WriteBinding<Toy, NoValue> ToyNoValues[] = {bindWrite<&Toy::first>(10), bindWrite<&Toy::second>(10),
                                                     bindWrite<&Toy::first>(11)};
constexpr WriteBinding<Toy, Option::EnChoice> ToyWriteChoices[] = {bindWrite<&Toy::choice>(11)};
constexpr WriteBinding<Toy, TextList> ToyTextLists[] = {bindWrite<&Toy::list>(12)};
// Shares id 10 with the valueless setters: setNoValue(10) runs first(), while setText(10, "abc")
// runs text().
constexpr WriteBinding<Toy, std::string> ToyWriteTexts[] = {bindWrite<&Toy::text>(10)};
constexpr WriteTable<Toy> ToyWrites{
    .noValues = ToyNoValues, .choices = ToyWriteChoices, .textLists = ToyTextLists, .texts = ToyWriteTexts};

const ReadTable<Toy> *Toy::readTable() { return &ToyReads; }
const WriteTable<Toy> *Toy::writeTable() { return &ToyWrites; }

// Connects the toy globals to one test and checks afterwards that no toy service outlived it.
// Adapters and factories are locals of the test body, so they are gone before TearDown counts.
class Framework : public ::testing::Test {
protected:
  std::vector<std::string> log;
  void SetUp() override {
    toyLog = &log;
    toyThrows = false;
  }
  void TearDown() override {
    // The log dies with the fixture, so the global pointer must not keep its address.
    toyLog = nullptr;
    toyThrows = false;
    EXPECT_EQ(toyLive, 0);
  }
};

TEST_F(Framework, ReadAdapterAnswersBoundIdsAndEmptyValuesElsewhere) {
  GetServiceInterface<Toy> get(std::make_unique<Toy>());
  EXPECT_TRUE(get.isValid());
  EXPECT_EQ(get.getText(1), "toy");    // first registration wins
  EXPECT_EQ(get.getText(2), "other");
  EXPECT_EQ(get.getText(4), "");       // after the null member: not registered
  EXPECT_EQ(get.getText(245), "");     // the placeholder id is never registered
  EXPECT_EQ(get.getChoice(1), Option::YES);
  EXPECT_EQ(get.getChoice(2), Option::NO_CHOICE);
  EXPECT_EQ(get.getNumber(7), 42u);
  EXPECT_TRUE(get.getTextList(1).empty());
  EXPECT_TRUE(get.getChoiceList(1).empty());
  // Toy binds no percents, so the answer is a default-constructed value and not an error.
  EXPECT_EQ(get.getPercent(1), Unit::Percent{});
  // A virtual member dispatches through the service's own class.
  GetServiceInterface<Toy> big(std::make_unique<BigToy>());
  EXPECT_EQ(big.getNumber(7), 4242u);
}

TEST_F(Framework, WriteAdapterDispatchesByKindWithNoticeFirst) {
  SetServiceInterface<Toy> set(std::make_unique<Toy>());
  RecordingReceiver r;
  set.setNoValue(10, r);                         // kind 0: first of two registrations
  set.setText(10, "abc", r);                     // the same id in kind 7 runs another member
  set.setTextList(12, TextList{"a", "b"}, r);    // kind 6 reaches range 6
  set.setText(12, "x", r);                       // registered in kind 6 only: 2561
  set.setChoice(11, Option::YES, r);
  set.setNumber(99, 5, r);
  // Six calls leave four entries: text 12 and number 99 have no binding in their own kind, so no
  // member of the toy runs.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "text abc", "list 2", "choice 182"}));
  // Each notice precedes the outcome of its call, even when the lookup then fails, as for text 12.
  // RecordingReceiver overrides no notice for numbers, so setNumber(99) adds only its error.
  EXPECT_EQ(r.events, (std::vector<std::string>{"note 10", "note 10 text abc", "note 12 list 2", "note 12 text x",
                                                "error 2561", "note 11 choice 182", "error 2561"}));
  EXPECT_TRUE(r.hasError());

  // Commands of a request reach the same setters.
  log.clear();
  // A fresh receiver keeps the errors of the direct calls out of the checks on the commands.
  RecordingReceiver r2;
  // The command's text selects the setter: for id 11, "DEFAULT" runs the valueless binding and
  // "YES" the choice binding. "7" finds no binding of its kind, so it logs nothing and ends in
  // error 2561.
  Glue::makeCommand(11, "DEFAULT")->apply(set, r2);
  Glue::makeCommand(11, "YES")->apply(set, r2);
  Glue::makeCommand(11, "7")->apply(set, r2);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "choice 182"}));
  EXPECT_EQ(r2.events.back(), "error 2561");
}

TEST_F(Framework, DialogReceiverKeepsTheLastErrorAndItsFlag) {
  Glue::JError request;
  // The receiver writes into the caller's error object, so request changes without being passed
  // again and must outlive the receiver.
  DialogErrorReceiver receiver(request);
  EXPECT_FALSE(receiver.hasError());
  SetServiceInterface<Toy> set(std::make_unique<Toy>());
  set.setNoValue(99, receiver);
  EXPECT_EQ(request.code(), 2561);
  Glue::JError second(300);
  second.setArrayContext("CTR0001-ARY0000-");
  // Error 300 takes the place of the 2561 stored before. The comparison below covers the whole
  // error, including its array context.
  receiver.receive(second);
  EXPECT_TRUE(request == second);
  EXPECT_TRUE(receiver.hasError());
  // A copy starts with the flag of its source, so an error seen before copying is not forgotten.
  DialogErrorReceiver copy(receiver);
  EXPECT_TRUE(copy.hasError());
}

// Services that implement the three interfaces themselves; the variants forward to them.
class FocusToy : public Toy, public Focussable, public ErrorService, public Hierarchy {
public:
  using Toy::Toy;
  // Toy and Focussable both have an isValid(), so a call on FocusToy would be ambiguous without
  // this override. It requires both to agree.
  bool isValid() const override { return Toy::isValid() && Focussable::isValid(); }
  void setFocus(const std::string &text) override { focus_ = text; }
  std::string getFocus() const override { return focus_; }
  // The iterators point into this object's own list, so they are usable only while the service
  // lives.
  ErrorIterator errorsBegin() const override { return errors_.begin(); }
  ErrorIterator errorsEnd() const override { return errors_.end(); }
  void walk(HierarchyReceiver &) override {}
  bool isLastChild(const std::string &text, int level) override { return text == focus_ && level == 2; }
  // Hides Toy::readTable(), so an adapter of FocusToy serves text 80 and none of the ids that Toy
  // binds.
  static const ReadTable<FocusToy> *readTable() { return &Reads; }

private:
  static constexpr ReadBinding<FocusToy, std::string> Texts[] = {bindRead<&FocusToy::getFocus>(80)};
  static constexpr ReadTable<FocusToy> Reads{.texts = Texts};
  std::string focus_;
  std::list<Glue::JError> errors_{Glue::JError(271), Glue::JError(272)};
};

TEST_F(Framework, InterfaceVariantsForwardToTheService) {
  GetFocussableServiceInterface<FocusToy> focussable(std::make_unique<FocusToy>());
  // Calls go through the interface reference to show that the adapter itself is a Focussable and
  // passes them on to the service it owns.
  Focussable &asFocussable = focussable;
  asFocussable.setFocus("CTR0001-ARY0000-");
  EXPECT_EQ(asFocussable.getFocus(), "CTR0001-ARY0000-");
  // The binding for id 80 reads the same service object that setFocus() changed through the
  // interface.
  EXPECT_EQ(focussable.getText(80), "CTR0001-ARY0000-");
  EXPECT_TRUE(focussable.isValid());

  GetErrorServiceInterface<FocusToy> errors(std::make_unique<FocusToy>());
  ErrorService &asErrors = errors;
  EXPECT_EQ(std::distance(asErrors.errorsBegin(), asErrors.errorsEnd()), 2);
  EXPECT_EQ(asErrors.errorsBegin()->code(), 271);

  GetHierarchyServiceInterface<FocusToy> hierarchy(std::make_unique<FocusToy>());
  Hierarchy &asHierarchy = hierarchy;
  // isLastChild() of the toy compares with the stored focus, so the focus is set first, directly
  // on the wrapped service.
  hierarchy.service().setFocus("CTR0001-");
  EXPECT_TRUE(asHierarchy.isLastChild("CTR0001-", 2));
  EXPECT_FALSE(asHierarchy.isLastChild("CTR0002-", 2));
}

TEST_F(Framework, ParameterTablesFirstPairWins) {
  // The first two arguments form the key and the third is the index stored for it. Registering (5,
  // 2) with 0 and then 1 leaves 0.
  ParameterTables t(8);
  t.registerParameter(5, 2, 0);
  t.registerParameter(5, 2, 1);
  t.registerParameter(5, 3, 4);
  EXPECT_EQ(t.findParameter(5, 2), 0);
  EXPECT_EQ(t.findParameter(5, 3), 4);
  // Index 0 is a valid result, so an unknown pair is reported as -1, and callers have to ask
  // isFound() instead of testing for zero.
  EXPECT_EQ(t.findParameter(5, 1), -1);
  EXPECT_EQ(t.findParameter(5, 99), -1);
  EXPECT_FALSE(ParameterTables::isFound(-1));
}

TEST_F(Framework, CommonAndNullServices) {
  // The service answers from the values it was built with: id 80 gives the focus, and id 234 gives
  // the tag's two numbers joined by an underscore.
  GetServiceInterface<CommonService> common(std::make_unique<CommonService>(
      Glue::User("ALIC"), Glue::Focus("CTR0001-"), Glue::Tag(1065000000, 2)));
  EXPECT_EQ(common.getText(80), "CTR0001-");
  EXPECT_EQ(common.getText(234), "1065000000_2");
  EXPECT_EQ(common.getText(3), "");
  EXPECT_EQ(common.service().userName(), "ALIC");

  GetServiceInterface<NullService> nullGet(std::make_unique<NullService>(std::make_unique<OnePathContext>()));
  EXPECT_EQ(nullGet.getChoice(139), Option::UNKNOWN_CHOICE); // IS_UNUSED_SPACE
  EXPECT_EQ(nullGet.getChoice(198), Option::NO_CHOICE);      // RAID: not bound
  EXPECT_TRUE(nullGet.getChoiceList(42).empty());
  SetServiceInterface<NullService> nullSet(std::make_unique<NullService>());
  RecordingReceiver r;
  nullSet.setNoValue(18, r); // CLEAR does nothing
  EXPECT_FALSE(r.hasError());
  // Being a null service does not mean accepting everything: an id without a binding still ends in
  // 2561.
  nullSet.setNoValue(68, r); // SAVE
  EXPECT_EQ(r.events.back(), "error 2561");
}

// A context that counts its copies, so tests see converters run.
struct ToyContext : ContextCapsule {
  // Returns a new object that the caller owns. The converter below wraps it in a ContextPtr at
  // once.
  ToyContext *clone() const override { return new ToyContext(*this); }
};

// Shared by all tests that use recordingConverter, so a test that checks it has to clear it first.
std::vector<std::string> converted;
ContextPtr recordingConverter(const ContextCapsule &context, const Glue::Focus &focus) {
  converted.push_back(focus.asText());
  return ContextPtr(context.clone());
}
ContextPtr throwingConverter(const ContextCapsule &, const Glue::Focus &) { throw std::runtime_error("converter"); }
// Takes the context by value, so the context is released during unwinding when this throws.
std::unique_ptr<GetService> throwingCreator(ContextPtr) { throw std::runtime_error("creator"); }

// Each record joins an id, a creator and a context converter. The rows cover a duplicate id (7), a
// failing converter (8), a failing creator (9), an id that can only be read (16) and a null
// creator (30).
constexpr ReadRecord ToyReadRecords[] = {
    {7, createGet<GetServiceInterface<Toy>, Toy>, recordingConverter},
    {7, createGet<GetServiceInterface<Toy>, BigToy>, recordingConverter}, // never reached
    {8, createGet<GetServiceInterface<Toy>, Toy>, throwingConverter},
    {9, throwingCreator, recordingConverter},
    {16, createGet<GetServiceInterface<Toy>, Toy>, recordingConverter},
    {30, nullptr, recordingConverter}, // a service this build lacks
};
// Id 20 appears only here and id 16 only in the read table, so each can be requested in the wrong
// direction.
constexpr WriteRecord ToyWriteRecords[] = {
    {20, createSet<SetServiceInterface<Toy>, Toy>, recordingConverter},
};
constexpr FactoryTables ToyTables{ToyReadRecords, ToyWriteRecords};

TEST_F(Framework, ConcreteFactoryBuildsFreshServicesFromItsTables) {
  converted.clear();
  ConcreteServiceFactory factory(std::make_shared<ToyContext>(), Glue::User("ALIC"), Glue::Tag(5, 1), ToyTables);
  EXPECT_TRUE(factory.isValid());
  Glue::JError error;
  auto a = factory.getService(7, Glue::Focus("CTR0001-ARY0000-"), error);
  auto b = factory.getService(7, Glue::Focus("CTR0001-"), error);
  EXPECT_EQ(error.code(), 0);
  // The factory keeps no services: two requests for id 7 give two objects, each owned by its
  // caller.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->getNumber(7), 42u); // the first record with the id
  // The cast is valid because the record for id 7 creates exactly this adapter type.
  EXPECT_TRUE(static_cast<GetServiceInterface<Toy> &>(*a).service().hasContext());
  // The converter ran once per request, with the focus of that request and in request order.
  EXPECT_EQ(converted, (std::vector<std::string>{"CTR0001-ARY0000-", "CTR0001-"}));

  // Id 12: the common service of the focus passed in and the factory's tag.
  auto common = factory.getService(12, Glue::Focus("CTR0003-"), error);
  EXPECT_EQ(common->getText(80), "CTR0003-");
  EXPECT_EQ(common->getText(234), "5_1");

  // A read of a write-only id, a write of a read-only one, and a service the build lacks: 2562
  // (replacing an earlier error) and a null service.
  error = Glue::JError(2564);
  auto missing = factory.getService(20, Glue::Focus(), error);
  EXPECT_EQ(error.code(), 2562);
  // The caller gets a usable object along with the error: choice 139 is answered by the null
  // service.
  EXPECT_EQ(missing->getChoice(139), Option::UNKNOWN_CHOICE);
  // Cleared so that the 2562 checked next must come from the new call and not from the failed
  // read.
  error = Glue::JError();
  auto set = factory.setService(16, Glue::Focus(), error);
  EXPECT_EQ(error.code(), 2562);
  ASSERT_TRUE(set);
  RecordingReceiver r;
  set->setNoValue(18, r);
  EXPECT_FALSE(r.hasError());
  error = Glue::JError();
  factory.getService(30, Glue::Focus(), error);
  EXPECT_EQ(error.code(), 2562);

  error = Glue::JError();
  auto write = factory.setService(20, Glue::Focus(), error);
  write->setNoValue(10, r);
  // Valueless id 10 reaches first(). The earlier write of id 18 went to a null service and left
  // nothing in this log.
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  EXPECT_EQ(error.code(), 0);
}

TEST_F(Framework, ThrowingConverterCreatorOrServiceLeavesNothing) {
  ConcreteServiceFactory factory(std::make_shared<ToyContext>(), Glue::User(), Glue::Tag(), ToyTables);
  Glue::JError error;
  // For id 8 the converter fails before a service is created. For id 9 the conversion succeeds and
  // the creator fails while it holds the context.
  EXPECT_THROW(factory.getService(8, Glue::Focus(), error), std::runtime_error);
  EXPECT_THROW(factory.getService(9, Glue::Focus(), error), std::runtime_error);
  // From here on the toy's own constructor throws inside the regular creators, on the read side
  // and on the write side.
  toyThrows = true;
  EXPECT_THROW(factory.getService(7, Glue::Focus(), error), std::runtime_error);
  EXPECT_THROW(factory.setService(20, Glue::Focus(), error), std::runtime_error);
  // Exceptions pass through the factory unchanged and are not turned into an error code.
  EXPECT_EQ(error.code(), 0);
  // Leaks would be reported by the sanitizer at exit; the live count shows no service survived.
}

TEST_F(Framework, NullFactoryAnswersTheCommonServiceAndNoWrites) {
  NullServiceFactory factory(Glue::User("BOBX"), Glue::Focus("CTR0002-"), Glue::Tag(7, 7));
  Glue::JError error;
  auto get = factory.getService(23, Glue::Focus("CTR0009-"), error);
  // Both the id 23 and the focus passed in are ignored. The answer uses the focus given to the
  // constructor, whereas the concrete factory uses the focus of the request.
  EXPECT_EQ(get->getText(80), "CTR0002-");
  EXPECT_EQ(get->getText(234), "7_7");
  // A refused write gives a null pointer and leaves the error at 0, so a caller has to test the
  // pointer itself.
  EXPECT_FALSE(factory.setService(14, Glue::Focus(), error));
  EXPECT_EQ(error.code(), 0);
}

class FakeImages : public ImageSource {
public:
  int refuseWith = 0;
  // Hands out an image even when it reports an error, so makeServiceFactory() has to decide by the
  // error and not by a null image.
  std::unique_ptr<ContextCapsule> imageFor(const Glue::User &, const Glue::Focus &, const Glue::Tag &,
                                           Glue::JError &error) override {
    if (refuseWith)
      error = Glue::JError(refuseWith);
    return std::make_unique<ToyContext>();
  }
  Glue::Tag tagFor(const Glue::Focus &) const override { return Glue::Tag(1065000000, 1); }
};

TEST_F(Framework, MakeServiceFactoryFollowsTheImageSet) {
  FakeImages images;
  Glue::JError error;
  auto concrete = makeServiceFactory(images, Glue::User("A"), Glue::Focus("CTR0001-"), Glue::Tag(3, 3), error, ToyTables);
  ASSERT_NE(dynamic_cast<ConcreteServiceFactory *>(concrete.get()), nullptr);
  // The image's tag, not the request's.
  EXPECT_EQ(concrete->getService(12, Glue::Focus(), error)->getText(234), "1065000000_1");

  images.refuseWith = 2564;
  auto refused = makeServiceFactory(images, Glue::User("B"), Glue::Focus("CTR0001-"), Glue::Tag(3, 3), error, ToyTables);
  EXPECT_EQ(error.code(), 2564);
  ASSERT_NE(dynamic_cast<NullServiceFactory *>(refused.get()), nullptr);
  // Without an accepted image the request's own tag (3, 3) is used, and id 4 is answered by the
  // common service.
  EXPECT_EQ(refused->getService(4, Glue::Focus(), error)->getText(234), "3_3");

  setImageSource(nullptr);
  error = Glue::JError();
  // This overload takes its images from the source set by setImageSource(). With none set it
  // reports 518.
  auto none = makeServiceFactory(Glue::User(), Glue::Focus("CTR0001-"), Glue::Tag(), error);
  EXPECT_EQ(error.code(), 518);
  // The global source now points at a local object, so it must be reset before the test ends.
  setImageSource(&images);
  images.refuseWith = 0;
  error = Glue::JError();
  // The factory is a temporary that is gone after this statement, so the cast result is only
  // compared with null and never used.
  EXPECT_NE(dynamic_cast<ConcreteServiceFactory *>(makeServiceFactory(Glue::User(), Glue::Focus(), Glue::Tag(), error).get()),
            nullptr);
  setImageSource(nullptr);
}

TEST(ServiceTables, ReadAndWriteTablesInOrder) {
  const FactoryTables tables = serviceTables();
  std::vector<int> read, write;
  for (const ReadRecord &r : tables.read)
    read.push_back(r.id);
  for (const WriteRecord &r : tables.write)
    write.push_back(r.id);
  // The exact list also catches duplicates, of which only the first would be reachable. Id 12 is
  // in neither list, since the concrete factory answers it without a record.
  EXPECT_EQ(read, (std::vector<int>{2, 3, 4, 5, 6, 11, 14, 15, 16, 17, 18, 19, 21, 22, 23, 25, 26, 28, 24, 33, 36, 1}));
  EXPECT_EQ(write, (std::vector<int>{2, 3, 4, 5, 6, 11, 14, 15, 17, 20, 22, 25, 26, 28, 24, 36, 1}));
  struct Conv {
    int id;
    ContextConverter converter;
  };
  for (const Conv &c : {Conv{2, imageCopyContext}, Conv{11, imageCopyContext}, Conv{14, imageCopyContext},
                        Conv{17, discoveryContext}, Conv{18, discoveryContext}, Conv{23, focusPathContext},
                        Conv{1, focusPathContext}}) {
    // Takes the first record with the id, which is also the one a factory would use.
    auto it = std::find_if(tables.read.begin(), tables.read.end(), [&](const ReadRecord &r) { return r.id == c.id; });
    ASSERT_NE(it, tables.read.end());
    EXPECT_EQ(it->converter, c.converter) << c.id;
  }
  // Index 9 holds id 20 only while the write order checked above stays as it is.
  EXPECT_EQ(tables.write[9].converter, discoveryContext); // the exit service, id 20
}

TEST(TypeConversion, TablesAndRules) {
  using namespace Service::TypeConversion;
  struct Case {
    Option::EnChoice got;
    int want;
  };
  // Several raw values may share one choice, as 784 and 295 both give 14, and values without an
  // entry give 0, as 999 does. For boolToYesNo, 256, whose low byte is zero, gives 85, while 3
  // gives 182.
  const Case cases[] = {
      {toRaidChoice(2), 126},           {toRaidChoice(4), 0},
      {toHostAdapterChoice(11), 0},     {toHostAdapterChoice(6), 103},
      {toControllerTypeChoice(18), 115}, {toControllerTypeChoice(17), 111},
      {toPriorityChoice(std::uint8_t(128)), 55}, {toPriorityChoice(std::uint8_t(100)), 0},
      {toPriorityChoice(std::uint8_t(64)), 77},
      {toCacheStateChoice(0u), 89},     {toCacheStateChoice(3u), 35},
      {toCacheStateChoice(6u), 166},    {toCacheStateChoice(12u), 28},
      {toCacheStateChoice(5u), 35},
      {toStatusChoice(784), 14},        {toStatusChoice(295), 14},
      {toStatusChoice(303), 39},        {toStatusChoice(999), 0},
      {toBusWidthChoice(2), 84},        {toBusWidthChoice(1), 179},
      {toConnectorChoice(1), 36},       {toConnectorChoice(0), 60},
      {toYesNoChoice(1), 182},          {boolToYesNo(256), 85},
      {boolToYesNo(3), 182},            {toEnableChoice(true), 28},
      {toTransferModeChoice(5), 177},   {toReplicaStateChoice(142), 141},
      {toVolumeTypeChoice(128), 156},   {toLocationChoice(2), 170},
      {toAutoConfigPolicyChoice(3), 3}, {toDriveStatusChoice(2), 42},
      {toActiveChoice(1), 1},           {toSideChoice(1), 143},
      {toMigrationChoice(3), 79},
  };
  // The index is printed because the numbers alone would not show which row failed.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  // The reverse direction: 126 returns to raw value 2, while 127 has no raw value and gives 0.
  EXPECT_EQ(fromRaidChoice(126), 2);
  EXPECT_EQ(fromRaidChoice(127), 0);
  EXPECT_EQ(fromYesNoChoice(182), 1);
  EXPECT_EQ(fromMigrationChoice(79), 3);
  EXPECT_EQ(fromAutoConfigPolicyChoice(37), 1);
  // The sizes catch a row added or lost that the sample values above would miss.
  EXPECT_EQ(controllerTypeTable().size(), 24u);
  EXPECT_EQ(statusTable().size(), 19u);
  EXPECT_EQ(replicaStateTable().size(), 12u);
  EXPECT_EQ(hostAdapterTable().size(), 11u);

  // The last number becomes a letter from 2 upwards, so 2 gives "b" and 3 gives "c", while 1 adds
  // none. A false first argument gives an empty text whatever the rest says.
  EXPECT_EQ(slotText(true, 3, true, 2), "3b");
  EXPECT_EQ(slotText(true, 3, true, 1), "3");
  EXPECT_EQ(slotText(true, 3, false, 0), "3");
  EXPECT_EQ(slotText(true, 12, true, 3), "12c");
  EXPECT_EQ(slotText(false, 3, true, 2), "");
  // Only 16 bits are kept: 70000 - 65536 = 4464.
  EXPECT_EQ(fromNumber(70000), 4464);
  EXPECT_EQ(toText(-5), "-5");
  // Parsing stops at the first character that is no digit and keeps what was read up to there.
  EXPECT_EQ(fromText("12abc"), 12);
  EXPECT_EQ(fromText(""), 0);
  EXPECT_EQ(fromText("  -7"), -7);
  // Numbers too large for 64 bits stop at the limit instead of wrapping around. The lowest value
  // is written as a subtraction because its positive counterpart does not fit in a long long.
  EXPECT_EQ(fromText("123456789012345678901234567890"), 9223372036854775807LL);
  EXPECT_EQ(fromText("-123456789012345678901234567890"), (-9223372036854775807LL - 1));
}

} // namespace
