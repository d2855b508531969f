/*
 * Supplies the body of the pure virtual destructor, which derived destructors still call.
 */
#include "services/error_receiver.h"

Error::ErrorReceiver::~ErrorReceiver() = default;
