/*
 * Builds a default-constructed COleDateTime and expects IsUnsetDate to recognise it.
 */
#include <gtest/gtest.h>

#include "platform/oledatetime.h"

TEST(Placeholder, Builds) { EXPECT_TRUE(IsUnsetDate(COleDateTime())); }
