/*
 * Builds the service that answers a request, chosen by a numeric id and a focus.
 * makeServiceFactory asks an image source for a context and wraps it in a concrete factory, or
 * falls back to a null factory when there is an error or no context. The concrete factory finds
 * the id in its read or write table, lets the record's converter derive a context for the service,
 * and passes that to the record's creator. The overload without an image source argument depends
 * on setImageSource having been called first.
 */
#include "services/service_factory.h"

#include "base/dialog_ids.h"
#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/discovery/discovery_engine.h"
#include "model/drives/one_path_context.h"
#include "model/drives/physical_drive.h"
#include "services/advanced_task_service.h"
#include "services/array_create_service.h"
#include "services/array_delete_service.h"
#include "services/array_expand_service.h"
#include "services/auto_configuration_service.h"
#include "services/common_services.h"
#include "services/controller_image.h"
#include "services/controller_save_service.h"
#include "services/controller_settings_service.h"
#include "services/controller_task_service.h"
#include "services/discovery_service.h"
#include "services/error_service.h"
#include "services/exit_service.h"
#include "services/focussable_vlp_service.h"
#include "services/hierarchy_service.h"
#include "services/image_source.h"
#include "services/logical_drive_create_service.h"
#include "services/logical_drive_delete_service.h"
#include "services/logical_drive_extend_service.h"
#include "services/logical_drive_migrate_service.h"
#include "services/new_unconfigured_child_service.h"
#include "services/qtr_service.h"
#include "services/reorder_log_drive_service.h"
#include "services/switch_configuration_service.h"
#include "services/focussable_id_service.h"

namespace Service {

namespace {
// Not owned: nothing here deletes it, so whoever sets it must keep the source alive until it is
// replaced or set back to null.
ImageSource *processImageSource = nullptr;

// Needs no context, only the user, focus and tag, which is why the null factory can still answer
// with it when no image could be had.
std::shared_ptr<GetService> commonService(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag) {
  return std::make_shared<GetServiceInterface<CommonService>>(std::make_unique<CommonService>(user, focus, tag));
}

// The first record with the id decides. If its creator is null the search ends with null, as for
// an unknown id, and a later record with the same id is not tried.
template <class Record> const Record *findRecord(std::span<const Record> table, int id) {
  for (const Record &record : table)
    if (record.id == id)
      return record.creator ? &record : nullptr;
  return nullptr;
}
} // namespace

void setImageSource(ImageSource *source) { processImageSource = source; }
ImageSource *imageSource() { return processImageSource; }

// Answers every id with the common service, using the focus stored at construction and not the one
// passed in. The error is left as it was, so a failure recorded while the factory was made is not
// overwritten here.
std::shared_ptr<GetService> NullServiceFactory::getService(int, const Glue::Focus &, Glue::JError &) {
  return commonService(user_, focus_, tag_);
}

// Returns a null pointer, unlike the concrete factory, which gives a null service for an unknown
// id, so callers must test the result before using it.
std::shared_ptr<SetService> NullServiceFactory::setService(int, const Glue::Focus &, Glue::JError &) { return nullptr; }

// Shares ownership of the context, which therefore lives at least as long as the factory. The
// tables are only views, so the arrays behind them must outlive it too.
struct ConcreteServiceFactory::Record {
  CSignature signature;
  std::shared_ptr<const ContextCapsule> context;
  Glue::User user;
  Glue::Tag tag;
  FactoryTables tables;
};

ConcreteServiceFactory::ConcreteServiceFactory(std::shared_ptr<const ContextCapsule> context, Glue::User user,
                                               Glue::Tag tag, FactoryTables tables)
    : record_(new Record{CSignature(), std::move(context), std::move(user), tag, tables}) {}

ConcreteServiceFactory::~ConcreteServiceFactory() = default;

// Tests record_ before reading through it. The table lookups dereference the context unchecked, so
// a factory without one must not be asked for a service from its tables.
bool ConcreteServiceFactory::isValid() const {
  return ServiceFactory::isValid() && record_ && record_->signature.isValid() && record_->context;
}

const Glue::Tag &ConcreteServiceFactory::tag() const { return record_->tag; }

namespace {
// The service of the first record with the id, over the converted context; 2562 and the null
// service when there is none.
template <class Adapter, class Record, class Context>
auto buildService(std::span<const Record> table, int id, const Context &context, const Glue::Focus &focus,
                  Glue::JError &error) -> std::shared_ptr<typename Adapter::element_type> {
  const Record *record = findRecord(table, id);
  if (!record) {
    // The caller still gets a usable object back, so this error is what tells an unknown id from a
    // real service. On success the error is not touched.
    error = Glue::JError(Glue::JError::UnknownService);
    return std::make_shared<typename Adapter::nullAdapter>(
        std::make_unique<NullService>(std::make_unique<OnePathContext>()));
  }
  return record->creator(record->converter(context, focus));
}
// Compile-time choice that lets one buildService serve both directions: element_type is the
// interface returned, and nullAdapter wraps the NullService when the lookup fails.
struct ReadSide {
  using element_type = GetService;
  using nullAdapter = GetServiceInterface<NullService>;
};
struct WriteSide {
  using element_type = SetService;
  using nullAdapter = SetServiceInterface<NullService>;
};
} // namespace

std::shared_ptr<GetService> ConcreteServiceFactory::getService(int id, const Glue::Focus &focus, Glue::JError &error) {
  // Handled ahead of the tables, so a COMMON record in the read table would never be reached.
  if (id == ServiceId::COMMON)
    return commonService(record_->user, focus, record_->tag);
  return buildService<ReadSide>(record_->tables.read, id, *record_->context, focus, error);
}

// Has no shortcut for COMMON: with the tables from serviceTables, whose write side lacks that id,
// it ends in UnknownService and the null service.
std::shared_ptr<SetService> ConcreteServiceFactory::setService(int id, const Glue::Focus &focus, Glue::JError &error) {
  return buildService<WriteSide>(record_->tables.write, id, *record_->context, focus, error);
}

std::unique_ptr<ServiceFactory> makeServiceFactory(ImageSource &images, const Glue::User &user,
                                                   const Glue::Focus &focus, const Glue::Tag &tag,
                                                   Glue::JError &error, FactoryTables tables) {
  std::shared_ptr<const ContextCapsule> context = images.imageFor(user, focus, tag, error);
  // Both tests are needed, since a source may return no context without setting an error. The
  // concrete factory carries the tag the source gives for the focus, while the request's own tag
  // goes on only to the null factory.
  if (error.is(0) && context)
    return std::make_unique<ConcreteServiceFactory>(std::move(context), user, images.tagFor(focus), tables);
  return std::make_unique<NullServiceFactory>(user, focus, tag);
}

std::unique_ptr<ServiceFactory> makeServiceFactory(const Glue::User &user, const Glue::Focus &focus,
                                                   const Glue::Tag &tag, Glue::JError &error) {
  // Without a source the caller gets an error and a null factory, never a null pointer, so common
  // reads still work.
  if (!processImageSource) {
    error = Glue::JError(Glue::JError::ControllerDropped);
    return std::make_unique<NullServiceFactory>(user, focus, tag);
  }
  return makeServiceFactory(*processImageSource, user, focus, tag, error);
}

// ---- Context converters: what a service is built over ----

ContextPtr imageCopyContext(const ContextCapsule &factoryContext, const Glue::Focus &) {
  // The capsule is const and shared by the services this factory builds, so each such service is
  // given a clone of its own.
  return ContextPtr(factoryContext.clone());
}

ContextPtr focusPathContext(const ContextCapsule &factoryContext, const Glue::Focus &focus) {
  // The converter starts from the factory's context and receives the focus through visit, so
  // result must be read after the visit.
  KeyToPathContextConverter converter(factoryContext);
  focus.visit(converter);
  return converter.result();
}

// Ignores both arguments: a discovery service starts from a new context whatever the focus is.
ContextPtr discoveryContext(const ContextCapsule &, const Glue::Focus &) { return std::make_unique<DiscoveryContext>(); }

// ---- The factory tables of the array tool's services, in search order ----
// Each record names the service's adapter and context; its class is the one base/dialog.def gives
// the id.

namespace {
constexpr ContextConverter Image = imageCopyContext;
constexpr ContextConverter Path = focusPathContext;
constexpr ContextConverter Disc = discoveryContext;

// The service class of each id, as base/dialog.def names it.
template <int Id> struct ServiceClass;
// Turns each entry of dialog.def into one specialization. The primary template has no definition,
// so a table row whose id is missing there fails to compile, as does an id listed twice.
#define ZRV_SERVICE(id, name, cls)                                                                                   \
  template <> struct ServiceClass<id> {                                                                              \
    using type = cls;                                                                                                \
  };
#include "base/dialog.def"
template <int Id> using ClassOf = typename ServiceClass<Id>::type;

// A record of service `Id` whose creator builds adapter `Adapter` over the id's class.
template <int Id, template <class> class Adapter> constexpr ReadRecord readRecord(ContextConverter converter) {
  // The class is looked up from the id both for the adapter and for the object inside it, so the
  // two cannot disagree. The class must be complete here, hence the service headers included
  // above.
  return {Id, createGet<Adapter<ClassOf<Id>>, ClassOf<Id>>, converter};
}
template <int Id, template <class> class Adapter> constexpr WriteRecord writeRecord(ContextConverter converter) {
  return {Id, createSet<Adapter<ClassOf<Id>>, ClassOf<Id>>, converter};
}

// Each id appears once, so row order does not affect the result. Rows with Image work on a copy of
// the whole context and ignore the focus. A new readable service needs an entry in dialog.def, its
// header and a row here, plus one in WriteRecords if it can be set.
constexpr ReadRecord ReadRecords[] = {
    readRecord<ServiceId::QTR, GetServiceInterface>(Image),
    readRecord<ServiceId::ADVANCED_TASK, GetFocussableServiceInterface>(Path),
    readRecord<ServiceId::ARRAY_CREATE, GetServiceInterface>(Path),
    readRecord<ServiceId::ARRAY_DELETE, GetServiceInterface>(Path),
    readRecord<ServiceId::ARRAY_EXPAND, GetServiceInterface>(Path),
    readRecord<ServiceId::AUTO_CONFIGURATION, GetServiceInterface>(Image),
    readRecord<ServiceId::CONTROLLER_SAVE, GetServiceInterface>(Image),
    readRecord<ServiceId::CONTROLLER_SETTINGS, GetServiceInterface>(Path),
    readRecord<ServiceId::CONTROLLER_TASK, GetServiceInterface>(Path),
    readRecord<ServiceId::DISCOVERY, GetFocussableServiceInterface>(Disc),
    readRecord<ServiceId::DISCOVERY_ERROR, GetErrorServiceInterface>(Disc),
    readRecord<ServiceId::ERROR, GetErrorServiceInterface>(Path),
    readRecord<ServiceId::FOCUSSABLE_ID, GetFocussableServiceInterface>(Path),
    readRecord<ServiceId::VLP, GetFocussableServiceInterface>(Path),
    readRecord<ServiceId::HIERARCHY, GetHierarchyServiceInterface>(Path),
    readRecord<ServiceId::LOGICAL_DRIVE_DELETE, GetServiceInterface>(Path),
    readRecord<ServiceId::LOGICAL_DRIVE_EXTEND, GetServiceInterface>(Path),
    readRecord<ServiceId::LOGICAL_DRIVE_MIGRATE, GetServiceInterface>(Path),
    readRecord<ServiceId::LOGICAL_DRIVE_CREATE, GetServiceInterface>(Path),
    readRecord<ServiceId::NEW_UNCONFIGURED_CHILD, GetServiceInterface>(Path),
    readRecord<ServiceId::SWITCH_CONFIGURATION, GetFocussableServiceInterface>(Path),
    readRecord<ServiceId::REORDER_LOG_DRIVE, GetServiceInterface>(Path),
};

// Not a mirror of ReadRecords: EXIT is found only here, while ids such as ERROR, HIERARCHY and
// CONTROLLER_TASK can only be read. An id in both tables uses the same converter in each, so its
// reads and writes are built over the same kind of context.
constexpr WriteRecord WriteRecords[] = {
    writeRecord<ServiceId::QTR, SetServiceInterface>(Image),
    writeRecord<ServiceId::ADVANCED_TASK, SetServiceInterface>(Path),
    writeRecord<ServiceId::ARRAY_CREATE, SetServiceInterface>(Path),
    writeRecord<ServiceId::ARRAY_DELETE, SetServiceInterface>(Path),
    writeRecord<ServiceId::ARRAY_EXPAND, SetServiceInterface>(Path),
    writeRecord<ServiceId::AUTO_CONFIGURATION, SetServiceInterface>(Image),
    writeRecord<ServiceId::CONTROLLER_SAVE, SetServiceInterface>(Image),
    writeRecord<ServiceId::CONTROLLER_SETTINGS, SetServiceInterface>(Path),
    writeRecord<ServiceId::DISCOVERY, SetServiceInterface>(Disc),
    writeRecord<ServiceId::EXIT, SetServiceInterface>(Disc),
    writeRecord<ServiceId::VLP, SetServiceInterface>(Path),
    writeRecord<ServiceId::LOGICAL_DRIVE_DELETE, SetServiceInterface>(Path),
    writeRecord<ServiceId::LOGICAL_DRIVE_EXTEND, SetServiceInterface>(Path),
    writeRecord<ServiceId::LOGICAL_DRIVE_MIGRATE, SetServiceInterface>(Path),
    writeRecord<ServiceId::LOGICAL_DRIVE_CREATE, SetServiceInterface>(Path),
    writeRecord<ServiceId::SWITCH_CONFIGURATION, SetServiceInterface>(Path),
    writeRecord<ServiceId::REORDER_LOG_DRIVE, SetServiceInterface>(Path),
};
} // namespace

// The views stay valid for the whole run, because both arrays have static storage.
FactoryTables serviceTables() { return {ReadRecords, WriteRecords}; }

} // namespace Service
