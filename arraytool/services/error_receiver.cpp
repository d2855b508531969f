#include "error_receiver.h"

Error::ErrorReceiver::~ErrorReceiver() = default;
