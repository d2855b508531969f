// The configuration tree pages: one controller's configuration as an expandable tree. The page
// answers CONFIG_VIEW with one HTML row per node (the controller, its unassigned drives, each array
// with its drives, logical drives and unused space, its tape devices), a script that registers
// every node as a tree element with its parent and its task names, and two small scripts that say
// whether the working configuration can be saved and how severe the controller's messages are.
//
// PxLBCfg (rows LB-CONFIG, AV-CONFIG) and PxLBCfgNewLD (AV-CONFIG-NEWLD, the tree right after a
// logical drive was created: always the template "AV-Config.htm", with the browser's focus on the
// new drive's array). Services in row order: Common, ConcreteHierarchy, FocussableIDGet,
// ControllerSave, AdvancedTask, ConcreteError.
//
// Each CONFIG_VIEW starts a fresh tree: the script buffer, the depth and the remembered focus texts
// are reset first, so asking for the tree twice writes it twice the same way.
#ifndef ZRV_ARRAYTOOL_PAGES_CONFIG_TREE_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_CONFIG_TREE_PAGES_H

#include "base/vocabulary.h"
#include "pages/hierarchy_filter.h"
#include "base/target.h"
#include "pages/presentation_writer.h"
#include "pages/wizard_page.h"

#include <cstdint>
#include <memory>
#include <string>

class PxLBCfg : public WizardPage {
public:
  static constexpr int ConfigViewKey = KeyId::CONFIG_VIEW;

  PxLBCfg(ServiceHandle common, ServiceHandle hierarchy, ServiceHandle ids, ServiceHandle save, ServiceHandle tasks,
          ServiceHandle errors);
  PxLBCfg(const PxLBCfg &) = delete;
  PxLBCfg &operator=(const PxLBCfg &) = delete;
  ~PxLBCfg() override;

  // The page test, the first four services (Common, hierarchy, ids, save) and the filter.
  bool isValid() const override;
  void write(const int &tagId, OutputCallback &out) override;

  // The node handlers the filter calls during the walk.
  void controllerNode(std::uint16_t depth, std::string focus);
  void arrayNode(std::uint16_t depth, std::string focus);
  void logicalDriveNode(std::uint16_t depth, std::string focus);
  void arrayDriveNode(std::uint16_t depth, std::string focus);
  void unassignedDriveNode(std::uint16_t depth, std::string focus);
  void tapeNode(std::uint16_t depth, std::string focus);
  void unusedSpaceNode(std::uint16_t depth, std::string focus);

protected:
  void writeData(int tagId, OutputCallback &out) override;

private:
  const ServiceHandle &common() const { return handle(0); }
  const ServiceHandle &hierarchy() const { return handle(1); }
  const ServiceHandle &ids() const { return handle(2); }
  const ServiceHandle &save() const { return handle(3); }
  const ServiceHandle &tasks() const { return handle(4); }
  const ServiceHandle &errors() const { return handle(5); }

  void writeTree();
  void writeSaveScript();
  void writeStatusScript();

  // Points the item writer and the ids service at the node; returns the row class.
  std::string beginNode(const std::string &focus);
  // One "</SPAN>" when the node is shallower than the last one written.
  void closeBranch(std::uint16_t depth);
  // The node's advanced task names, then "," and the controller's task names.
  std::string taskText(const std::string &focus);
  void appendElement(const std::string &key, const std::string &parent, const char *kind, const std::string &taskText,
                     bool selectable);
  // The tree element of an unassigned drive or tape: a child of the controller.
  void appendControllerChild(const std::string &focus);

  HierarchyFilter<PxLBCfg> filter_;
  OutputCallback *output_ = nullptr;
  std::unique_ptr<PresentationWriter> writer_;
  std::string script_;
  std::string parentFocus_;
  std::string controllerFocus_;
  std::string controllerTasks_;
  std::int32_t lastDepth_ = 0;
};

class PxLBCfgNewLD : public PxLBCfg {
public:
  static constexpr std::string_view TemplateName = "AV-Config.htm";

  // Reads the new drive's focus from the AdvancedTask service and makes the response the tree
  // template.
  PxLBCfgNewLD(std::string sourcePage, Target &target, ServiceHandle common, ServiceHandle hierarchy, ServiceHandle ids,
               ServiceHandle save, ServiceHandle tasks, ServiceHandle errors);

  // The new drive's focus names a logical drive, and the tree page is valid.
  bool isValid() const override;
  // As the tree page; FOCUS then also names the new drive's array as focusTag.
  void write(const int &tagId, OutputCallback &out) override;

private:
  std::string newDriveFocus_;
};

#endif
