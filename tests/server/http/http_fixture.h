/*
 * Sets up the full request path for HTTP tests. StartServer loads providers from config_, builds
 * the OES invoker, the document access and the router over the fixture's members, and listens on a
 * free port on 127.0.0.1. Tests change config_ before calling StartServer, because the provider
 * table, the invoker and the document access are built from it there. The helpers encipher form
 * arguments and open answer envelopes with kKey, which the constructor also puts in config_.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "audit/audit_trail.h"
#include "common/base64.h"
#include "protocol/argument_cipher.h"
#include "server/config.h"
#include "server/http/http_server.h"
#include "server/http/router.h"
#include "server/http/routes.h"
#include "server/http/sessions.h"
#include "server/oes/daemon_client.h"
#include "server/oes/message_operations.h"
#include "server/oes/oes_invoker.h"
#include "server/oes/provider_registry.h"
#include "server/oes/sub_process_operations.h"
#include "server/package/document_access.h"
#include "support/envelopes.h"
#include "support/http_client.h"
#include "support/log_capture.h"

namespace qv::http {

// Serves a route table over a real socket on 127.0.0.1 with the log captured.
class HttpFixture : public ::testing::Test {
 protected:
  static constexpr char kKey[] = "9081726354453627";

  // Server and helpers start with the same key. A test that changes config_.aes.key makes the two
  // disagree on purpose.
  HttpFixture() { config_.aes.key = kKey; }

  // Default routes come from MakeRouteTable; a test can pass its own table to add or replace
  // routes.
  void StartServer(std::map<std::string, Route, std::less<>> routes = MakeRouteTable()) {
    providers_ = oes::InvocationTable::LoadOESProviders(config_);
    invoker_ = std::make_unique<oes::OesInvoker>(providers_, by_message_, by_sub_process_);
    documents_ =
        std::make_unique<package::DocumentAccess>(config_.documents.roots, config_.documents.hosts);
    router_ = std::make_unique<Router>(
        std::move(routes),
        Services{config_, providers_, sessions_, *invoker_, *documents_, trust_, *audit_});
    // Port "0" lets the system pick a free port, which port() reads back.
    ServerOptions options{"127.0.0.1", "0", config_.server.read_timeout.Chrono(),
                          config_.server.write_timeout.Chrono(), 2};
    auto server =
        HttpServer::Listen(options, [this](const Request& request, ResponseWriter& writer) {
          router_->Dispatch(request, writer);
        });
    // An ASSERT in a void function returns at once, leaving server_ empty.
    ASSERT_TRUE(server.has_value()) << server.error().text;
    server_ = std::move(*server);
  }

  uint16_t port() const { return server_->Port(); }

  testing::HttpAnswer Post(const std::string& target, const std::string& form,
                           const std::vector<std::string>& header_lines = {}) {
    return testing::PostForm(port(), target, form, header_lines);
  }

  // "name=<enciphered value>" for a form.
  static std::string Arg(const std::string& name, const std::string& plain) {
    return name + "=" + testing::EncipheredArgument(plain, kKey);
  }

  static testing::Envelope Open(const testing::HttpAnswer& answer) {
    return testing::OpenEnvelope(answer.body, kKey);
  }

  // The reason a refusal tells the client, deciphered; empty when the answer carries none.
  static std::string ReasonOf(const testing::HttpAnswer& answer) {
    if (!answer.HasHeader("x-qv-reason")) return {};
    auto cipher = common::Base64Decode(answer.Header("x-qv-reason"));
    if (!cipher) return "(not Base64)";
    // The header holds Base64 of AES-ECB ciphertext. Each failing step answers a marker text
    // instead of an error.
    return protocol::AesECBDecrypt(*cipher, kKey).value_or("(does not decipher)");
  }

  testing::LogCapture log_;
  server::Config config_;
  oes::InvocationTable providers_;
  SessionManager sessions_;
  oes::DaemonClient daemon_client_;
  // Built from providers_ and daemon_client_, which are declared above and so are constructed
  // first.
  oes::MessageOperations by_message_{providers_, daemon_client_};
  oes::SubProcessOperations by_sub_process_;
  std::unique_ptr<oes::OesInvoker> invoker_;
  std::unique_ptr<package::DocumentAccess> documents_;
  verify::TrustMaterial trust_;
  // Auditing is off in every test.
  std::unique_ptr<audit::AuditTrail> audit_ = audit::AuditTrail::Off();
  std::unique_ptr<Router> router_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace qv::http
