#pragma once

#include "common/error.h"
#include "server/http/exchange.h"

namespace qv::http {

// Serves the ten routes on ip:port of the configuration until the listener fails; logs
// "start http listen addr:\"%s\"" first. Listening and serving failures are logged and returned.
common::Status StartHttpServer(const Services& services);

}  // namespace qv::http
