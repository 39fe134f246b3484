/*
 * Fills a session list to its limit and one past it, checking which identifiers are still known,
 * and checks the cookie text written for an identifier and read from a request header.
 */
#include "internal/kvx41/web/owner_sessions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvx::web {
namespace {

TEST(OwnerSessionsTest, SessionsAreRandomKnownAndBoundedOldestFirst) {
  OwnerSessions sessions;
  std::vector<std::string> ids;
  for (size_t i = 0; i < OwnerSessions::kMaxSessions; ++i) {
    auto id = sessions.Open();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->size(), 64u);
    ids.push_back(*id);
  }
  EXPECT_NE(ids[0], ids[1]);
  for (const std::string& id : ids) EXPECT_TRUE(sessions.Holds(id));
  EXPECT_FALSE(sessions.Holds(""));
  // The first 63 of 64 characters: a correct prefix is no match.
  EXPECT_FALSE(sessions.Holds(ids[0].substr(0, 63)));
  EXPECT_FALSE(OwnerSessions().Holds(ids[0]));  // another process's sessions

  // The list is full, so this call drops ids[0] and leaves ids[1] as the oldest.
  auto newest = sessions.Open();
  ASSERT_TRUE(newest.has_value());
  EXPECT_TRUE(sessions.Holds(*newest));
  EXPECT_FALSE(sessions.Holds(ids[0]));  // the oldest made room
  EXPECT_TRUE(sessions.Holds(ids[1]));
}

TEST(OwnerSessionsTest, CookieHeaderTable) {
  EXPECT_EQ(OwnerSessions::CookieFor("ab"), "kvx_owner=ab; Path=/; HttpOnly; SameSite=Strict");
  struct Case {
    const char* header;
    const char* id;
  };
  // The name must match whole: kvx_ownerx is passed over and the scan goes on to cd. Of two
  // cookies with the right name, the first wins.
  const Case cases[] = {
      {"kvx_owner=ab", "ab"},
      {"theme=dark; kvx_owner=ab; x=y", "ab"},
      {"kvx_owner=ab;kvx_owner=cd", "ab"},
      {"kvx_ownerx=ab; kvx_owner=cd", "cd"},
      {"xkvx_owner=ab", ""},
      {"theme=dark", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnerSessions::FromCookieHeader(c.header), c.id) << c.header;
  }
}

}  // namespace
}  // namespace kvx::web
