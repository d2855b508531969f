#include "services/service_factory.h"

#include "services/common_services.h"

namespace Service {

namespace {
ImageSource *processImageSource = nullptr;

std::shared_ptr<GetService> commonService(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag) {
  return std::make_shared<GetServiceInterface<CommonService>>(std::make_unique<CommonService>(user, focus, tag));
}

template <class Record> const Record *findRecord(std::span<const Record> table, int id) {
  for (const Record &record : table)
    if (record.id == id)
      return record.creator ? &record : nullptr;
  return nullptr;
}
} // namespace

void setImageSource(ImageSource *source) { processImageSource = source; }
ImageSource *imageSource() { return processImageSource; }

std::shared_ptr<GetService> NullServiceFactory::getService(int, const Glue::Focus &, Glue::JError &) {
  return commonService(user_, focus_, tag_);
}

std::shared_ptr<SetService> NullServiceFactory::setService(int, const Glue::Focus &, Glue::JError &) { return nullptr; }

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
    error = Glue::JError(Glue::JError::UnknownService);
    return std::make_shared<typename Adapter::nullAdapter>(
        std::make_unique<NullService>(std::make_unique<OnePathContext>()));
  }
  return record->creator(record->converter(context, focus));
}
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
  if (id == ServiceId::COMMON)
    return commonService(record_->user, focus, record_->tag);
  return buildService<ReadSide>(record_->tables.read, id, *record_->context, focus, error);
}

std::shared_ptr<SetService> ConcreteServiceFactory::setService(int id, const Glue::Focus &focus, Glue::JError &error) {
  return buildService<WriteSide>(record_->tables.write, id, *record_->context, focus, error);
}

std::unique_ptr<ServiceFactory> makeServiceFactory(ImageSource &images, const Glue::User &user,
                                                   const Glue::Focus &focus, const Glue::Tag &tag,
                                                   Glue::JError &error, FactoryTables tables) {
  std::shared_ptr<const ContextCapsule> context = images.imageFor(user, focus, tag, error);
  if (error.is(0) && context)
    return std::make_unique<ConcreteServiceFactory>(std::move(context), user, images.tagFor(focus), tables);
  return std::make_unique<NullServiceFactory>(user, focus, tag);
}

std::unique_ptr<ServiceFactory> makeServiceFactory(const Glue::User &user, const Glue::Focus &focus,
                                                   const Glue::Tag &tag, Glue::JError &error) {
  if (!processImageSource) {
    error = Glue::JError(Glue::JError::ControllerDropped);
    return std::make_unique<NullServiceFactory>(user, focus, tag);
  }
  return makeServiceFactory(*processImageSource, user, focus, tag, error);
}

} // namespace Service
