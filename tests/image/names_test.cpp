/*
 * Checks name handling that follows DOS habits on a case-sensitive disk: wildcard matching, path
 * lookup, folder search and the splitting of names. The lookup and search tests build a temporary
 * folder and make it the base folder, against which relative names resolve. That base is shared
 * state outliving a test, so each of them resets it at its end.
 */
#include "image/names.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace orx;

TEST(Names, WildcardsMatchWithoutRegardToCase) {
    struct row {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A star or question mark in the name is an ordinary character: in the last row ? takes the
    // first star of "**aB", * takes "*a" and B matches.
    const row rows[] = {
        {"*.TGA", "a.tga", true},
        {"*.TGA", "a.tga.bak", false},
        {"PIC*.TGA", "pic01.Tga", true},
        {"*", "with.dots.in", true},
        {"*.*", "noext", true},
        {"*.*", "a.b", true},
        {"A?C.PNG", "abc.png", true},
        {"A?C.PNG", "ac.png", false},
        {"*01*", "x01y.tga", true},
        {"*.FL?", "anim.flc", true},
        {"F*.*", "G.TGA", false},
        {"", "", true},
        {"ABC", "abcd", false},
        {"**X", "aX", true},
        {"*X", "*abX", true},
        {"A*", "A*", true},
        {"?*B", "**aB", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(wildcardmatch(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
}

TEST(Names, ExistingNamesResolveWhateverTheirCaseExactMatchFirst) {
    orxtest::tempdir dir;
    dir.write("Shots/Take.tga", "1");
    dir.write("Shots/TAKE.TGA", "2");
    setbasefolder(dir.path.string());
    EXPECT_EQ(resolvepath("shots\\take.tga"), dir / "Shots/TAKE.TGA"); // the first by byte order
    EXPECT_EQ(resolvepath("SHOTS/Take.tga"), dir / "Shots/Take.tga");  // exact wins
    EXPECT_EQ(resolvepath("shots\\NEW.PNG"), dir / "Shots/NEW.PNG");   // new names keep their case
    EXPECT_EQ(resolvepath("none\\x.tga"), dir / "none/x.tga");
    // Swaps the leading slash for a backslash, giving an absolute name with mixed separators that
    // must not be put under the base folder.
    EXPECT_EQ(resolvepath("\\" + (dir.path / "SHOTS").string().substr(1) + "\\take.tga"),
              dir / "Shots/TAKE.TGA");
    EXPECT_TRUE(fileexists("SHOTS\\take.TGA"));
    EXPECT_TRUE(folderexists("shots"));
    EXPECT_FALSE(fileexists("shots"));
    setbasefolder("");
}

TEST(Names, DirectorySearch) {
    orxtest::tempdir dir;
    // Writing "sub.tga/x" makes a folder whose own name fits *.TGA.
    for (const char* n : {"B.TGA", "a.tga", "C.Tga", "notes.txt", "sub.tga/x"}) dir.write(n, "");
    setbasefolder(dir.path.string());
    auto names = [](const std::vector<foundfile>& v) {
        std::vector<std::string> out;
        for (const auto& f : v) out.push_back(f.name);
        return out;
    };
    // Byte order puts capitals first, hence "C.Tga" before "a.tga".
    EXPECT_EQ(names(findfiles("*.TGA")),
              (std::vector<std::string>{"B.TGA", "C.Tga", "a.tga", "sub.tga"}));
    EXPECT_EQ(names(findfiles("*.TGA", faAnyFile & ~faDirectory)),
              (std::vector<std::string>{"B.TGA", "C.Tga", "a.tga"}));
    EXPECT_TRUE(findfiles("MISSING\\*.TGA").empty());
    EXPECT_EQ(findfiles("SUB.TGA\\*").size(), 1u);
    setbasefolder("");
}

TEST(Names, NameParts) {
    EXPECT_EQ(extractfilepath("C:\\ANIM\\PIC.TGA"), "C:\\ANIM\\");
    EXPECT_EQ(extractfilename("C:\\ANIM\\PIC.TGA"), "PIC.TGA");
    // The dot belongs to the folder, so there is no extension.
    EXPECT_EQ(extractfileext("C:\\MY.DIR\\PIC"), "");
    EXPECT_EQ(extractfileext("a/b.c.png"), ".png");
    EXPECT_EQ(changefileext("out/fram0001", ".TGA"), "out/fram0001.TGA");
    EXPECT_EQ(changefileext("x.bil", ".HDR"), "x.HDR");
    EXPECT_EQ(uppercase("a\\b.tga"), "A\\B.TGA");
}
