/*
 * Tests the cookie-backed session store. Start reads qv_session_id from the Cookie headers and
 * either reuses a live session or issues a new 32-hex-digit id together with its Set-Cookie line.
 * Read looks a session up by id, or creates one under that id. The fixture drives the store's
 * clock through now_, so idle expiry and renewal are tested by advancing it by whole days instead
 * of sleeping. FindCookie is checked on its own.
 */
#include "server/http/sessions.h"

#include <gtest/gtest.h>

#include <regex>

namespace qv::http {
namespace {

using namespace std::chrono_literals;

class SessionsTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{};
  // The clock lambda reads now_ on every call, and now_ is declared first so it is initialised
  // before the manager that captures it.
  SessionManager sessions_{[this] { return now_; }};
};

TEST_F(SessionsTest, StartWithoutACookieMakesANewSessionAndItsCookie) {
  auto started = sessions_.Start({}).value();
  EXPECT_TRUE(std::regex_match(started.session->Id(), std::regex("^[0-9a-f]{32}$")));
  EXPECT_EQ(started.set_cookie, "qv_session_id=" + started.session->Id() + "; Path=/; HttpOnly");
}

TEST_F(SessionsTest, StartWithALiveCookieReusesTheSession) {
  auto first = sessions_.Start({}).value();
  // The id follows another pair and "; ", so the header is split into pairs rather than matched at
  // its start.
  auto again = sessions_.Start({"other=1; qv_session_id=" + first.session->Id()}).value();
  EXPECT_EQ(again.session, first.session);
  EXPECT_TRUE(again.set_cookie.empty());

  // An id that is well formed but was never issued is not adopted here: Start makes a fresh id and
  // cookie, unlike Read below.
  auto unknown = sessions_.Start({"qv_session_id=ffffffffffffffffffffffffffffffff"}).value();
  EXPECT_NE(unknown.session->Id(), "ffffffffffffffffffffffffffffffff");
  EXPECT_FALSE(unknown.set_cookie.empty());
}

TEST_F(SessionsTest, ACookieThatCannotBeUnescapedIsAnError) {
  auto started = sessions_.Start({"qv_session_id=%zz"});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text, R"(invalid URL escape "%zz")");
}

TEST_F(SessionsTest, ReadOfAnUnknownIdStoresANewSessionUnderIt) {
  auto session = sessions_.Read("never-issued");
  EXPECT_EQ(session->Id(), "never-issued");
  EXPECT_EQ(sessions_.Read("never-issued"), session);
  EXPECT_EQ(sessions_.Count(), 1u);
}

TEST_F(SessionsTest, IdleSessionsExpireAndUseRenewsThem) {
  auto kept = sessions_.Start({}).value().session;
  auto dropped = sessions_.Start({}).value().session;
  // Both sessions start at time 0. At day 6 kept is read and its idle time restarts. At day 8
  // dropped has been idle 8 days and kept only 2, so the sweep keeps just kept.
  now_ += 6 * 24h;
  sessions_.Read(kept->Id());  // renews
  now_ += 2 * 24h;
  sessions_.Sweep();
  EXPECT_EQ(sessions_.Count(), 1u);
  EXPECT_EQ(sessions_.Read(kept->Id()), kept);
  // An expired session that the sweep has not reached yet is not found either.
  now_ += 8 * 24h;
  EXPECT_NE(sessions_.Start({"qv_session_id=" + kept->Id()}).value().session, kept);
}

TEST(FindCookie, FindsQuotedAndPlainValues) {
  EXPECT_EQ(FindCookie({"a=1", "b=\"2\"; c=3"}, "b"), "2");
  EXPECT_EQ(FindCookie({"a=1; c=3"}, "c"), "3");
  // Names are compared whole, so "ab" does not answer "a", and a missing name gives an empty
  // string.
  EXPECT_EQ(FindCookie({"ab=1"}, "a"), "");
}

}  // namespace
}  // namespace qv::http
