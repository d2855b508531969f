#include "switches/switch.h"

#include "sys_interface.h"

Switch::Switch(QSysInterface &sys, std::uint16_t handle, const QHostControllerHandle &adapter)
    : sys_(&sys), handle_(handle), adapter_(adapter), name_(readHostIdText(sys, handle, false)),
      executor_(sys, handle) {
  KeyGenerator generator;
  generator.generate(*this);
  load();
}

// A copy starts from the source's record as last read (edits not saved are not copied).
void Switch::load() {
  executor_.clearErrors();
  read_ = QCmdSwitchConfiguration(); // a fresh, unloaded record: copies keep the one they share
  executor_.load(read_);
  working_ = read_;
}

Switch::Switch(const Switch &other)
    : WorldWideNameSource(other), IKeyReceiver(other), ContextReceiver<Switch>(other), sys_(other.sys_),
      handle_(other.handle_), adapter_(other.adapter_), name_(other.name_), executor_(other.executor_),
      read_(other.read_), working_(other.read_), key_(other.key_),
      context_(other.context_ ? other.context_->clone() : nullptr) {}

Switch &Switch::operator=(const Switch &other) {
  if (this != &other) {
    sys_ = other.sys_;
    handle_ = other.handle_;
    adapter_ = other.adapter_;
    name_ = other.name_;
    executor_ = other.executor_;
    read_ = other.read_;
    working_ = other.read_;
    key_ = other.key_;
    context_.reset(other.context_ ? other.context_->clone() : nullptr);
  }
  return *this;
}

Switch::~Switch() = default;

bool Switch::isValid() const { return signature_.isValid() && adapter_.isValid() && ControllerId::isValid(getId()); }

std::uint16_t Switch::getId() const { return key_ ? key_->get().value() : DKey::None; }
