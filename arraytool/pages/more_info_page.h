// The property page: the labelled rows of what the tool knows about the object that the
// request's focus names (a controller, an array, a logical drive, a physical drive or a tape
// drive), read through the property service, and the progress variables of a logical drive's
// expansion or rebuild.
//
// Each row is the element option[N] with a label, a format and five parameters; the template
// lays the rows out. Values from devices travel as plain texts; only what the page builds
// (LoadString calls and their joins) is an expression.
#ifndef ZRV_ARRAYTOOL_PAGES_MORE_INFO_PAGE_H
#define ZRV_ARRAYTOOL_PAGES_MORE_INFO_PAGE_H

#include "base/vocabulary.h"
#include "pages/choice_lists.h"
#include "model/commands/context_capsule.h"
#include "pages/javascript_writers.h"
#include "pages/presentation.h"

#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <string_view>

struct MoreInfoChoiceRow {
  std::int32_t choiceId;
  std::string_view textName;
};
// The page's own choice texts (139 rows, ascending ids).
std::span<const MoreInfoChoiceRow> moreInfoChoiceRows();
// The LoadString call of a choice id; the unknown-choice text for an id without a row.
JsExpression moreInfoChoiceText(std::int32_t choiceId);

// When the id is one of the choice parameters, sets target to the choice text of the service's
// answer and answers true; otherwise leaves target alone.
bool appendChoiceText(JsPiece &target, int id, const ServiceHandle &service);
// One expression of the list, each element followed by the separator.
JsExpression joinTextList(const std::list<JsExpression> &list, const JsPiece &separator);

class PxMoreInfo : public Presentation, public PathReceiver {
public:
  static constexpr int MoreInfoKey = KeyId::MORE_INFO;
  static constexpr int ExpansionInfoKey = KeyId::EXPANSION_INFO;
  // The id of an unused parameter place.
  static constexpr int Unused = 175;

  PxMoreInfo(ServiceHandle common, ServiceHandle save, ServiceHandle property, ServiceHandle access);
  PxMoreInfo(const PxMoreInfo &other);
  ~PxMoreInfo() override = default;

  bool isValid() const override;
  void write(const int &tagId, OutputCallback &out) override;

  bool setControllerId(std::int32_t) override;
  bool setArrayId(std::int32_t) override;
  bool setLogicalDriveId(std::int32_t) override;
  bool setPhysicalDriveId(std::int32_t) override;
  bool setTapeId(std::int32_t) override;

  void writeRow(const JsPiece &label, const JsPiece &format, const JsPiece &p1 = {}, const JsPiece &p2 = {},
                const JsPiece &p3 = {}, const JsPiece &p4 = {}, const JsPiece &p5 = {});
  void writeParameterRow(const JsPiece &label, const JsPiece &format, int id1, int id2 = Unused, int id3 = Unused,
                         int id4 = Unused, int id5 = Unused);
  void writeParameterRowIfSet(const JsPiece &label, const JsPiece &format, int id1, int id2 = Unused,
                              int id3 = Unused, int id4 = Unused, int id5 = Unused);
  void writeRowCount();
  JsPiece valueText(int id);
  int rowCount() const { return rowCount_; }

private:
  void writeTitles(const JsPiece &title);
  void writeControllerHeader();
  void writeControllerDetails();
  void writeArrayHeader();
  void writeArrayDetails();
  void writeLogicalDriveDetails();
  void writePhysicalDriveDetails();
  void writeDriveRole();
  void writeTapeDetails();
  void writeExpansionInfo();
  void writeDrivesByPort();
  void writeBlankRow() { writeRow("", "", "", "", "", "", ""); }
  void narrowTo(const std::string &focusText);
  void backToRequestFocus();
  bool isYes(int id);
  std::string requestFocus() const;

  ServiceHandle common_;
  ServiceHandle save_;
  ServiceHandle property_;
  ServiceHandle access_;
  OutputCallback *output_ = nullptr;
  int rowCount_ = 0;
};

#endif
