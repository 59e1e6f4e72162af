/*
 * Declares the route table builder and the handlers it binds, grouped as document, seal and report
 * routes. Each handler gets the Exchange of one POST request, and the router writes that
 * Exchange's envelope once the handler returns or raises.
 */
#pragma once

#include <map>
#include <string>

#include "server/http/router.h"

namespace qv::http {

// The routes with their guard messages.
std::map<std::string, Route, std::less<>> MakeRouteTable();

// Document routes.
void openOfdFile(Exchange& exchange);
void closeOfdFile(Exchange& exchange);
void saveOfdFile(Exchange& exchange);
void download(Exchange& exchange);
void readOfdFile(Exchange& exchange);
void writeOfdFile(Exchange& exchange);

// Seal routes.
void getOESList(Exchange& exchange);
void getSealList(Exchange& exchange);
void signSeal(Exchange& exchange);
void getSignProgress(Exchange& exchange);
void getSignStatus(Exchange& exchange);

// Report routes.
void listSignatures(Exchange& exchange);
void findText(Exchange& exchange);
void listPages(Exchange& exchange);
void viewCopy(Exchange& exchange);
void listAudit(Exchange& exchange);

}  // namespace qv::http
