/*
 * Tests a store of open readers, found by name and type, that closes readers to stay within its
 * limit. The test reader raises a counter when built and lowers it when destroyed, so the counter
 * shows what the store has let go. The counter is declared before the store, so it is still there
 * when the store destroys the readers left in it.
 */
#include "anim/readers.h"

#include <gtest/gtest.h>

namespace {

using orx::animreaders;

struct counted : orx::topenreader {
    explicit counted(int& open) : open(open) { ++open; }
    ~counted() override { --open; }
    int& open;
};
struct other : orx::topenreader {};

TEST(AnimReaders, KeepsOneReaderPerFileAndClosesTheLeastRecentlyUsed) {
    int open = 0;
    animreaders readers(2);
    counted& a = readers.add("A", std::make_unique<counted>(open));
    readers.add("B", std::make_unique<counted>(open));
    EXPECT_EQ(readers.find<counted>("A"), &a); // A is now the most recently used
    // The limit is two and find() has just moved A ahead, so B makes room for C.
    readers.add("C", std::make_unique<counted>(open));
    EXPECT_EQ(open, 2);
    EXPECT_EQ(readers.find<counted>("A"), &a);
    EXPECT_EQ(readers.find<counted>("B"), nullptr);
    EXPECT_NE(readers.find<counted>("C"), nullptr);

    // A file opened again replaces its reader rather than adding a second one.
    readers.add("A", std::make_unique<counted>(open));
    EXPECT_EQ(open, 2);
    EXPECT_EQ(readers.size(), 2u);
}

TEST(AnimReaders, FindsAndClosesByType) {
    int open = 0;
    animreaders readers;
    readers.add("A", std::make_unique<counted>(open));
    readers.add("B", std::make_unique<other>());
    EXPECT_EQ(readers.find<other>("A"), nullptr);
    EXPECT_TRUE(readers.any<counted>());
    readers.closeall<counted>();
    EXPECT_FALSE(readers.any<counted>());
    EXPECT_EQ(open, 0);
    EXPECT_NE(readers.find<other>("B"), nullptr);
    readers.close("B");
    EXPECT_EQ(readers.size(), 0u);
}

} // namespace
