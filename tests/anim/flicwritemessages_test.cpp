// The FLIC writer's messages name its file as the system has it: the folders found on disk,
// "/" between them, whatever case and separators the output name came with.
#include "anim/flicwrite.h"
#include "image/host.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace orx;

TEST(FlicWriteMessages, NameTheFileAsItIsOnDisk) {
    orxtest::tempdir dir;
    trecordinghost host;
    thostscope scope(host);
    picturerec first, other;
    allocpicture(first, 4, 2, RGB);
    allocpicture(other, 6, 2, RGB);
    // The driver joins folder and name with "\"; the writer upper-cases the whole path.
    wflicrecord* w = createflic(dir.path.string() + "\\film", first, 0, 0, 0, 0, 0);
    ASSERT_NE(w, nullptr);
    addflicframe(w, other);
    finishflic(w);
    freepicture(first);
    freepicture(other);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].rfind("Error: A frame for " + dir / "FILM.FLT" + " differs", 0), 0u)
        << host.messages[0];
}
