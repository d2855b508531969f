/*
 * Presents a switch's configuration record as typed fields and sends changed records back. `load`
 * reads the record into `read_` and gives `working_` a separate copy; setters change only the
 * working copy, and `isModified` compares the two. `save` sends the working copy and, on success,
 * loads again so that both match the device. The switch is itself the command source for the
 * setters, while `blinkFor` uses a local source to keep pending edits out of its command.
 */
#include "switches/switch.h"

#include "drives/one_path_context.h"
#include "model/commands/sys_interface.h"

#include <algorithm>
#include <cstring>

namespace {
// A command source over one local record: the blink writes a copy of the read record.
class BlinkCommandSource : public ICommandSource<QCmdSwitchConfiguration> {
public:
  // Keeps a reference, so the record must outlive this source; field writes end up in that record.
  explicit BlinkCommandSource(QCmdSwitchConfiguration &command) : command_(command) {}
  void load(QCmdSwitchConfiguration &command) override { command = command_; }
  void store(const QCmdSwitchConfiguration &command) override { command_ = command; }

private:
  QCmdSwitchConfiguration &command_;
};

// The fields of the configuration record, each read and written through the switch's working
// copy (the blink time through a copy of the record as last read).
using LinkState = QGenericDataAtom<std::uint16_t, 2, QCmdSwitchConfiguration, 2>;
using IpAddressField = QGenericDataAtom<STRUCT, 4, QCmdSwitchConfiguration, 4>;
using GatewayAddressField = QGenericDataAtom<STRUCT, 4, QCmdSwitchConfiguration, 8>;
using SubnetMaskField = QGenericDataAtom<STRUCT, 4, QCmdSwitchConfiguration, 12>;
using BlinkTime = QGenericDataAtom<std::uint16_t, 2, QCmdSwitchConfiguration, 16>;
using SwitchNameField = QGenericDataAtom<STRUCT, 256, QCmdSwitchConfiguration, 32>;
using ReadCommunityField = QGenericDataAtom<STRUCT, 32, QCmdSwitchConfiguration, 288>;
using WriteCommunityField = QGenericDataAtom<STRUCT, 32, QCmdSwitchConfiguration, 320>;

template <class Field> Switch::Address addressOf(ICommandSource<QCmdSwitchConfiguration> *source) {
  STRUCT bytes = Field(source).get();
  Switch::Address value{};
  std::copy(bytes.begin(), bytes.end(), value.begin());
  return value;
}
template <class Field> void putAddress(ICommandSource<QCmdSwitchConfiguration> *source, const Switch::Address &value) {
  Field(source).write(STRUCT(value.data(), 4));
}
// A text field: its bytes up to the first zero byte, or all of them.
template <class Field> std::string textOf(ICommandSource<QCmdSwitchConfiguration> *source) {
  STRUCT bytes = Field(source).get();
  const char *text = reinterpret_cast<const char *>(bytes.data());
  return std::string(text, strnlen(text, bytes.length()));
}
// A text field is zero-filled, then takes at most its width of the text's bytes.
template <class Field, std::uint16_t Width>
void putText(ICommandSource<QCmdSwitchConfiguration> *source, const std::string &value) {
  STRUCT bytes(Width);
  // A value that fills the field leaves no zero byte: 32 characters fit a 32-byte field exactly,
  // and of 40 the last 8 are dropped.
  std::memcpy(bytes.data(), value.data(), std::min<std::size_t>(value.size(), Width));
  Field(source).write(bytes);
}

// A fresh record holding a copy of another's bytes and loaded mark (copies of a command share
// their storage until one side changes it).
QCmdSwitchConfiguration copyOf(const QCmdSwitchConfiguration &source) {
  QCmdSwitchConfiguration copy = source;
  copy.makeUnique();
  return copy;
}

} // namespace

Switch::Switch(QSysInterface &sys, std::uint16_t handle, const QHostControllerHandle &adapter)
    : sys_(&sys), handle_(handle), adapter_(adapter), name_(readHostIdText(sys, handle, false)),
      executor_(sys, handle) {
  KeyGenerator generator;
  generator.generate(*this);
  load();
}

void Switch::load() {
  // Errors from earlier commands are dropped, so those present afterwards belong to this read.
  executor_.clearErrors();
  read_ = QCmdSwitchConfiguration(); // a fresh, unloaded record: copies keep the one they share
  executor_.load(read_);
  // Both records now hold the same bytes, so nothing counts as modified until a setter runs.
  working_ = copyOf(read_);
}

// The working copy is made from the other switch's read record, so its unsaved edits are not
// carried over. The context is cloned and pointed at the new switch, and a record that was not
// loaded is read again here.
Switch::Switch(const Switch &other)
    : WorldWideNameSource(other), IKeyReceiver(other), ContextReceiver<Switch>(other),
      ICommandSource<QCmdSwitchConfiguration>(other), sys_(other.sys_), handle_(other.handle_),
      adapter_(other.adapter_), name_(other.name_), executor_(other.executor_), read_(other.read_),
      working_(copyOf(other.read_)), key_(other.key_) {
  if (other.context_)
    setContext(*other.context_);
  if (!read_.isLoaded())
    load();
}

Switch &Switch::operator=(const Switch &other) {
  // Assigning a switch to itself must do nothing: the body would replace pending edits with the
  // read record and drop the very context it goes on to copy.
  if (this != &other) {
    sys_ = other.sys_;
    handle_ = other.handle_;
    adapter_ = other.adapter_;
    name_ = other.name_;
    executor_ = other.executor_;
    read_ = other.read_;
    working_ = copyOf(other.read_);
    key_ = other.key_;
    context_.reset();
    if (other.context_)
      setContext(*other.context_);
    if (!read_.isLoaded())
      load();
  }
  return *this;
}

Switch::~Switch() = default;

void Switch::setContext(const ContextCapsule &context) {
  context_.reset(context.clone());
  // The clone may still refer to the switch it was taken from, for example after a copy, so it is
  // pointed at this one.
  if (auto *part = dynamic_cast<SwitchContext *>(context_.get()))
    part->setSwitch(this);
}

std::unique_ptr<ContextCapsule> Switch::context() const {
  return std::unique_ptr<ContextCapsule>(context_ ? context_->clone() : nullptr);
}

bool Switch::isValid() const {
  return signature_.isValid() && executor_.isValid() && adapter_.isValid() && ControllerId::isValid(getId()) &&
         name_.size() == 8;
}

std::uint16_t Switch::getId() const { return key_ ? key_->get().value() : DKey::None; }

bool Switch::isModified() const {
  const std::uint8_t *a = working_.bytes(), *b = read_.bytes();
  // Two missing records count as equal and a single missing one as a change; the byte comparison
  // needs both.
  if (!a || !b)
    return a != b;
  return std::memcmp(a, b, QCmdSwitchConfiguration::Size) != 0;
}

void Switch::save(QError &error) {
  if (!isModified())
    return;
  // The send works on `working_` itself, so its bytes are set aside first for the failure path.
  QCmdSwitchConfiguration kept = copyOf(working_);
  executor_.send(working_);
  if (executor_.hasErrors()) {
    // The edits stay, marked loaded, so that the next save sends these bytes unchanged.
    working_ = kept;
    working_.setLoaded(true);
    error = QError(switcherror::SaveFailed);
    executor_.clearErrors();
    return;
  }
  // Reading again makes both copies show what the switch reports, not merely what was sent.
  load();
}

void Switch::blinkFor(std::uint16_t time) {
  // Starting from the record as last read means that the blink does not send unsaved edits;
  // `read_` and `working_` both stay unchanged.
  QCmdSwitchConfiguration temporary = copyOf(read_);
  BlinkCommandSource source(temporary);
  BlinkTime(&source).write(time);
  executor_.send(temporary);
}

bool Switch::isLinkUp() const { return LinkState(source()).get() == LinkUp; }

Switch::Address Switch::ipAddress() const { return addressOf<IpAddressField>(source()); }
Switch::Address Switch::gatewayAddress() const { return addressOf<GatewayAddressField>(source()); }
Switch::Address Switch::subnetMask() const { return addressOf<SubnetMaskField>(source()); }
// The setters touch only the working copy; the switch sees the new values at the next `save`.
void Switch::setIpAddress(const Address &value) { putAddress<IpAddressField>(this, value); }
void Switch::setGatewayAddress(const Address &value) { putAddress<GatewayAddressField>(this, value); }
void Switch::setSubnetMask(const Address &value) { putAddress<SubnetMaskField>(this, value); }

std::string Switch::switchName() const { return textOf<SwitchNameField>(source()); }
void Switch::setSwitchName(const std::string &value) { putText<SwitchNameField, 256>(this, value); }
std::string Switch::readCommunity() const { return textOf<ReadCommunityField>(source()); }
std::string Switch::writeCommunity() const { return textOf<WriteCommunityField>(source()); }
void Switch::setReadCommunity(const std::string &value) { putText<ReadCommunityField, 32>(this, value); }
void Switch::setWriteCommunity(const std::string &value) { putText<WriteCommunityField, 32>(this, value); }

std::string Switch::slotText() const {
  // Bit 3 of the last name byte picks the slot: 0x0A has it set and gives "2", 0x05 does not and
  // gives "1". An empty name also gives "1".
  return !name_.isEmpty() && (name_.bytes().back() & 8) ? "2" : "1";
}

// An all-zero address fails, while an all-zero gateway counts as none set and passes without a
// look at the mask.
bool Switch::checkAddresses() const {
  Address ip = ipAddress(), gateway = gatewayAddress(), mask = subnetMask();
  if (std::all_of(ip.begin(), ip.end(), [](std::uint8_t b) { return b == 0; }))
    return false;
  if (std::all_of(gateway.begin(), gateway.end(), [](std::uint8_t b) { return b == 0; }))
    return true;
  // Address and gateway must agree in the bits the mask keeps. With a mask byte of 240, address
  // byte 20 and gateway byte 30 both give 16 and pass, while gateway byte 40 gives 32 and fails.
  for (int i = 0; i < 4; ++i)
    if ((mask[i] & ip[i]) != (mask[i] & gateway[i]))
      return false;
  return true;
}
