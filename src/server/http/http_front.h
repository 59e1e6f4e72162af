#pragma once

#include <stop_token>

#include "common/error.h"
#include "server/http/exchange.h"

namespace qv::http {

// Serves the routes on ip:port of the configuration until the listener fails or `stop` is
// requested; logs "start http listen addr:\"%s\"" first. Listening and serving failures are
// logged and returned. On a stop it returns once the requests under way have been answered.
common::Status StartHttpServer(const Services& services, std::stop_token stop = {});

}  // namespace qv::http
