// The capture page (page id 18, dialog row CLI_QTR_CAPTURE_CONFIG): writes one controller's
// configuration as script lines. BEGIN_CAPTURE (key 31) writes the script's head (Action, Method
// and an empty line); CAPTURE_CONFIG (key 40) walks the controller's hierarchy and writes a
// controller block, then for each array an array block followed by one block per logical drive.
// Every block opens with a comment naming its kind and ends with one empty line. Any other key,
// FOCUS and TAG included, writes nothing.
//
// Services in row order: Common (12), ControllerSave (14), ConcreteHierarchy (23),
// FocussableIDGet (21), FocussableVlp (22). A missing service value is written as its getter
// answers it (0, an empty text, an empty list); a choice without a value word as UNKNOWN_CHOICE.
#ifndef ZRV_ARRAYTOOL_REPLICATOR_CONFIG_CAPTURE_PAGE_H
#define ZRV_ARRAYTOOL_REPLICATOR_CONFIG_CAPTURE_PAGE_H

#include "base/vocabulary.h"
#include "replicator/capture_writer.h"
#include "pages/hierarchy_filter.h"
#include "pages/presentation.h"
#include "base/qtr_string_dictionary.h"

#include <cstdint>
#include <memory>
#include <string>

class PxConfigCapture : public Presentation {
public:
  static constexpr int BeginCaptureKey = KeyId::BEGIN_CAPTURE;
  static constexpr int CaptureConfigKey = KeyId::CAPTURE_CONFIG;

  PxConfigCapture(ServiceHandle common, ServiceHandle save, ServiceHandle hierarchy, ServiceHandle ids,
                  ServiceHandle vlp);
  PxConfigCapture(const PxConfigCapture &) = delete;
  PxConfigCapture &operator=(const PxConfigCapture &) = delete;
  ~PxConfigCapture() override;

  // The page test, each service in row order (alive and valid), then the hierarchy filter.
  bool isValid() const override;
  void write(const int &tagId, OutputCallback &out) override;

private:
  void writeCaptureHeader(OutputCallback &out);
  void writeCaptureConfiguration(OutputCallback &out);

  // Hierarchy handlers: one block per controller, array and logical drive; other nodes write
  // nothing.
  void captureController(std::uint16_t depth, std::string focus);
  void captureArray(std::uint16_t depth, std::string focus);
  void captureLogicalDrive(std::uint16_t depth, std::string focus);
  void ignoreItem(std::uint16_t depth, std::string focus);

  // One line each through the current writer: keyword of the command id = value word of the
  // choice id, a number, or a text.
  void writeKeyChoice(int commandId, int choiceId);
  void writeKeyNumberById(int commandId, std::uint32_t number);
  void writeKeyText(int commandId, const std::string &text);
  // "Adapter (Location,Status)" entries of the logical drive's known host adapters, joined by
  // ", ".
  std::string adapterList(const std::string &logicalDriveFocus);

  ServiceHandle common_;
  ServiceHandle save_;
  ServiceHandle hierarchy_;
  ServiceHandle ids_;
  ServiceHandle vlp_;
  HierarchyFilter<PxConfigCapture> filter_;
  QTR::QTRStringDictionary dictionary_;
  std::unique_ptr<PxCaptureWriter> writer_;
};

#endif
