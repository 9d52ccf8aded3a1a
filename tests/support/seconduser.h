#pragma once

// A second local user for tests of what another user can do to files and
// locks: "zarkel-other", made (without a home) when the test runs as root
// and it does not exist yet. Without root the tests skip:
//
//   const auto other = zarkel::test::secondUser();
//   if (!other) GTEST_SKIP() << zarkel::test::secondUserSkipReason();
//   ::chown(path, other->uid, other->gid);

#include <QString>
#include <optional>
#include <sys/types.h>

namespace zarkel::test {

struct LocalUser {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<LocalUser> secondUser();
QString secondUserSkipReason();

} // namespace zarkel::test
