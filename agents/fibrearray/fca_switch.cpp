// Fibre switches behind the information manager's host controllers: finding, identifying and
// refreshing them, their fibre attachment rows and their registry objects.
#include "fca_access.h"
#include "fca_agent.h"
#include "fca_hooks.h"
#include "fca_model.h"
#include "fca_objects.h"
#include "fca_switch.h"
#include "fca_tape.h"

#include "infomgr_client.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace fca {

namespace {

// Keeps the list of fibre switches reached through the information manager's controllers and
// publishes them as registry objects. fca_find_switches walks one host's targets, reads identity
// and state page, and creates or updates a record keyed by node name. fca_refresh_switches rereads
// the state page through the access context that the find stored in the record, so it covers only
// switches a find has produced. fca_write_switch_objects then packs the records. Find and refresh
// handle one host per call, while the write goes through the whole list.
constexpr uint8_t kSwitchType = 13;
constexpr uint32_t kStatePageSize = 352;
constexpr size_t kIp = 4, kGateway = 8, kMask = 12, kName = 32, kNameWidth = 32, kLinkByte = 2;

// The order fixes how values are packed: fca_write_switch_objects gives its values in this same
// order, so a change here needs the same change there and in the count and size of kSwitchClass.
constexpr FcaItem kSwitchItems[] = {
    {"zrvFcSwitchIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcSwitchLocation", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcSwitchChassisIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcSwitchChassisSlot", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcSwitchWorldWideNodeName", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcSwitchWorldWidePortName", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcSwitchIpAddress", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcSwitchIpGateway", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcSwitchIpSubnet", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcSwitchName", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcSwitchNetworkLinkStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcSwitchFibreConnectStatus", 4, 1, ZRV_ACCESS_RD},
};

std::string dotted(const uint8_t *p) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
  return text;
}

// The switch's state page (READ BUFFER, mode 1, buffer id 1, 352 bytes).
bool readStatePage(fca_ctx *ctx, uint8_t page[kStatePageSize]) {
  // The length is stored high byte first: 352 is 0x160, so the two bytes are 0x01 and 0x60.
  const uint8_t cdb[10] = {0x3C, 1, 1, 0, 0, 0, 0, kStatePageSize >> 8, kStatePageSize & 0xFF, 0};
  std::memset(page, 0, kStatePageSize);
  FcaSense sense;
  return scsiRetried(ctx, cdb, 10, page, kStatePageSize, sense) == 0;
}

// The identity of the target at `index` of the host's controller: its INQUIRY answer and fibre
// identity. False when the target cannot be opened or asked.
struct Target {
  uint8_t inquiry[FCA_INQUIRY_LENGTH] = {};
  IM_FIBRE_DEVICE_INFO fibre{};
};

// Opens root, controller and target in turn and closes in reverse whatever was opened, also when a
// later step fails. The INQUIRY goes out only once the fibre identity is known, on a copy because
// the context passed in is const.
bool askTarget(const fca_ctx &ctx, Target &t) {
  IM_HANDLE root = 0, ctlr = 0, target = 0;
  bool ok = false;
  if (open_or_enum_object(nullptr, IMC_CLASS_FIBRE, &root, 0) == 0) {
    if (open_or_enum_object(&root, IM_RELATION_CONTROLLERS, &ctlr, static_cast<uint32_t>(ctx.im_ctlr)) == 0) {
      if (open_or_enum_object(&ctlr, IM_RELATION_CONTROLLER_CHILDREN, &target, static_cast<uint32_t>(ctx.im_target)) ==
          0) {
        ok = get_object_info(target, IM_INFO_FIBRE_DEVICE, &t.fibre) == 0;
        infomgr_close(target);
      }
      infomgr_close(ctlr);
    }
    infomgr_close(root);
  }
  if (!ok) return false;
  fca_ctx copy = ctx;
  return FcaInquiry(&copy, t.inquiry) == 0;
}

// Needs s.node_name to be set already, because the placement is derived from it.
void identityFromPage(const FcaList &list, FcaSwitch &s, const uint8_t *page) {
  s.ip_address = dotted(page + kIp);
  s.gateway = dotted(page + kGateway);
  s.subnet_mask = dotted(page + kMask);
  s.name = fieldText(page + kName, kNameWidth);
  SwitchPlacement p = switchPlacement(list, s.node_name);
  s.location = p.location;
  s.chassis_index = p.chassis_index;
  s.chassis_slot = p.chassis_slot;
}

} // namespace

// The size is ten 4-byte... six numbers at 4 bytes (24), six texts at 256 (1536) and the 4-byte
// mark word: 1564.
const FcaClass kSwitchClass{"switch", kSwitchItems, 12, 1564};

SwitchPlacement switchPlacement(const FcaList &list, const std::string &nodeName) {
  SwitchPlacement p;
  // Any other length gives the stand-alone defaults and keeps the accesses to digit 15 within the
  // string.
  if (nodeName.size() != 16) return p;
  std::string boxName = nodeName;
  boxName[15] = '0';
  for (const auto &box : list.boxes) {
    if (box->wwn.empty() || strcasecmp(box->wwn.c_str(), boxName.c_str()) != 0) continue;
    char last = nodeName[15];
    // A last digit "C" or "c" gives 12, with bits 2 and 3 set, so slot 2; "4" gives slot 1; "8"
    // has bit 2 clear and gives 255.
    unsigned v = static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(last))
                                           ? last - '0'
                                           : std::tolower(static_cast<unsigned char>(last)) - 'a' + 10) &
                 0xF;
    p.location = 2;
    p.chassis_index = box->index;
    p.chassis_slot = !(v & 4) ? 255 : (v & 8) ? 2 : 1;
    return p;
  }
  return p;
}

int fca_find_switches(FcaList &list, FcaHost &host) {
  std::shared_ptr<fca_ctx> hostCtx = fca_host_ctx(host.number);
  const ctlr_node *node = ctlrNodeOf(host.number);
  // Returning here leaves the switches already listed for this host in place, since the removal
  // below is not reached.
  if (!hostCtx || hostCtx->kind != FCA_KIND_INFOMGR || node == nullptr) return 0;
  std::vector<FcaSwitch *> found;
  for (const target_node *t = node->targets; t; t = t->next) {
    // Each target gets its own copy of the context, so setting its target index does not alter the
    // host's context or another switch's.
    auto ctx = std::make_shared<fca_ctx>(*hostCtx);
    ctx->im_target = t->index;
    Target target;
    if (!askTarget(*ctx, target)) continue;
    if ((target.inquiry[0] & 0x1F) != kSwitchType) continue;
    if (std::memcmp(target.inquiry + 8, "ZORVAN", 6) != 0 || std::memcmp(target.inquiry + 16, "WRA Fabric Sw 6", 15) != 0)
      break; // a type-13 target that is no switch of ours ends the walk
    uint8_t page[kStatePageSize];
    if (!readStatePage(ctx.get(), page)) break; // the switch is dropped and the walk ends
    const std::string nodeName = hexName(target.fibre.bNodeName, 8);
    FcaSwitch *s = nullptr;
    // The search covers the switches of all hosts, so a known switch keeps its index, and its host
    // becomes the one that found it last.
    for (auto &existing : list.switches)
      if (existing->node_name == nodeName) s = existing.get();
    if (s == nullptr) {
      list.switches.push_back(std::make_unique<FcaSwitch>());
      s = list.switches.back().get();
      s->index = ++list.switch_counter;
      s->node_name = nodeName;
    }
    s->host = host.number;
    s->port_name = hexName(target.fibre.bPortName, 8);
    s->ctx = ctx;
    identityFromPage(list, *s, page);
    found.push_back(s);
  }
  // Switches of this host that the walk no longer finds are no longer reported.
  auto &sw = list.switches;
  // The records are held by unique_ptr, so the raw pointers in found stayed valid while the vector
  // grew and can be compared here.
  sw.erase(std::remove_if(sw.begin(), sw.end(),
                          [&](const auto &s) {
                            return s->host == host.number && std::find(found.begin(), found.end(), s.get()) == found.end();
                          }),
           sw.end());
  std::sort(sw.begin(), sw.end(), [](const auto &a, const auto &b) { return a->index < b->index; });
  return 0;
}

int fca_refresh_switches(FcaList &list, FcaHost &host) {
  for (auto &s : list.switches) {
    if (s->host != host.number) continue;
    uint8_t page[kStatePageSize];
    // Without an answer only the connect status changes; the link status keeps its last value.
    if (!s->ctx || !readStatePage(s->ctx.get(), page)) {
      s->fibre_connect_status = 3;
    } else {
      s->network_link_status = (page[kLinkByte] & 0x80) ? 2 : 3;
      s->fibre_connect_status = 2;
      const std::string ip = dotted(page + kIp), name = fieldText(page + kName, kNameWidth);
      // The stored address and name are left as they are; only a later find replaces them.
      if (ip != s->ip_address || name != s->name) list.config_changed = true;
    }
    // The attachment row is added whether or not the switch answered.
    list.fibre_attach.push_back(FcaFibreAttach{host.number, 1, 4, s->index, 1});
  }
  return 0;
}

int fca_write_switch_objects(FcaList &list) {
  for (const auto &s : list.switches) {
    FcaValues v(kSwitchClass);
    v.i32(s->index).i32(s->location).i32(s->chassis_index).i32(s->chassis_slot).text(s->node_name).text(s->port_name);
    v.text(s->ip_address).text(s->gateway).text(s->subnet_mask).text(s->name);
    v.i32(s->network_link_status).i32(s->fibre_connect_status);
    const std::string path = objectPath(kSwitchClass, {s->index});
    // The first failure ends the writing, so later switches in the list keep their old objects.
    if (fca_update_object(path, &v, kSwitchClass) != 0) {
      std::fprintf(stderr, "\nCannot update table, path = %s\n", path.c_str());
      return -1;
    }
  }
  return 0;
}

} // namespace fca
