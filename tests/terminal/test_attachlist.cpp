// The attachments without the panel: the list file, the names, the typed text and the folder,
// on real files in a fresh working directory.
#include "u_attachchange.h"
#include "u_attachlist.h"
#include "u_testenv.h"

#include <gtest/gtest.h>

using namespace tsr;
namespace fs = std::filesystem;

namespace {

// The byte-order mark that the list writer puts at the start of every list file, including an
// empty one. The expected texts below are built on it.
const std::string kBom = "\xEF\xBB\xBF";

// Gives each test a fresh working directory and a TUploadFolder on it. Dir is declared before
// Folder, so the directory exists when Folder is built from its path. The uploads subfolder is
// created by the code under test or, on purpose, blocked by the test.
class TUploadFolderTest : public ::testing::Test {
protected:
    test::TTempDir Dir;
    TUploadFolder Folder{Dir.Path()};
    fs::path Uploads() const { return Dir / ".claudeuploads"; }
    // Each source file gets its own src-NAME folder outside the uploads folder, so an import
    // really copies between folders and two sources never collide.
    fs::path Source(const std::string& AName, const std::string& AContent) {
        const fs::path p = Dir / ("src-" + AName);
        fs::create_directories(p);
        test::WriteAll(p / AName, AContent);
        return p / AName;
    }
};

} // namespace

TEST(UploadList, WritesQuotedFieldsWithBomAndCrLf) {
    // Each field is quoted, with inner quotes doubled (Plan "B" is written as "Plan ""B"""). The
    // two fields are joined by a semicolon and each row ends with CR LF.
    EXPECT_EQ(UploadListText({{"Plan \"B\"", "plan.pdf"}, {"x", "y z.png"}}),
              kBom + "\"Plan \"\"B\"\"\";\"plan.pdf\"\r\n\"x\";\"y z.png\"\r\n");
    // An empty list still writes the mark, not an empty string.
    EXPECT_EQ(UploadListText({}), kBom);
}

// A row is any line that splits into exactly two fields at the quote-semicolon-quote separator.
// The mark, CR and a final line break are all optional. Lines that split otherwise are dropped
// silently.
TEST(UploadList, ReadsByTheSeparatorRule) {
    const struct {
        const char* Name;
        std::string Text;
        std::vector<TAttachment> Expected;
    } cases[] = {
        {"with bom and crlf",
         kBom + "\"Plan \"\"B\"\"\";\"plan.pdf\"\r\n\"a\";\"b\"\r\n",
         {{"Plan \"B\"", "plan.pdf"}, {"a", "b"}}},
        {"without bom, lf only, no last break",
         "\"a\";\"b\"\n\"c\";\"d\"",
         {{"a", "b"}, {"c", "d"}}},
        {"a line without the separator is skipped", "\"a\",\"b\"\r\n\"c\";\"d\"\r\n", {{"c", "d"}}},
        {"three parts are skipped", "\"a\";\"b\";\"c\"\r\n\"e\";\"f\"\r\n", {{"e", "f"}}},
        {"empty lines", "\r\n\r\n\"a\";\"b\"\r\n\r\n", {{"a", "b"}}},
        {"unquoted ends", "a\";\"b", {{"a", "b"}}},
        {"empty fields", "\"\";\"\"\r\n", {{"", ""}}},
    };
    // The unquoted-ends case shows that the outer quotes may be missing: only the inner separator
    // decides the split, and the loose quotes at the ends are stripped.
    for (const auto& c : cases)
        EXPECT_EQ(ParseUploadList(c.Text), c.Expected) << c.Name;
}

TEST(UploadList, EveryLabelReadsBackAsTypedAndOldFilesStillRead) {
    // fullWidth is the character older files wrote in place of a separating semicolon. joiner is
    // what the writer now puts before such a semicolon, as the expectations below show.
    const std::string fullWidth = "\xEF\xBC\x9B", joiner = "\xE2\x81\xA0";
    // The labels that would form the separator with the quotes around them, the characters
    // that stand in for such a semicolon in stored files, and harmless ones.
    const std::vector<std::string> labels = {
        "a\";\"b", ";", "x\";", ";\"y", "\";\"", "\";\";\"", "semi;colon", "\"quoted\"", "plain",
        "\"" + fullWidth + "\"", fullWidth, "\"" + joiner + ";\"", joiner + joiner + ";", "x" + fullWidth + "y"};
    std::vector<TAttachment> items;
    for (size_t i = 0; i < labels.size(); ++i)
        items.push_back({labels[i], "f" + std::to_string(i)});
    // Writing and then parsing returns every label unchanged, including labels made only of
    // separators or of the special characters.
    EXPECT_EQ(ParseUploadList(UploadListText(items)), items);
    // A reader that knows only the separator rule reads every line, and what it shows is what
    // was typed: the word joiner has no width.
    for (const std::string& label : labels) {
        // Labels that already hold either special character are skipped: removing the joiner would
        // not give them back as typed.
        if (label.find(joiner) != std::string::npos || label.find(fullWidth) != std::string::npos)
            continue;
        // Removing every joiner from the stored form must give the typed label back, so the joiner
        // is the only thing the writer adds to a label.
        std::string stored = StoredUploadLabel(label);
        for (size_t at; (at = stored.find(joiner)) != std::string::npos;)
            stored.erase(at, joiner.size());
        EXPECT_EQ(stored, label);
    }
    // Traced for the label quote-semicolon-quote. The field's opening quote plus the doubled first
    // quote makes three quotes. The joiner goes in before the semicolon, so the separator pattern
    // no longer appears. Then come the doubled last quote and the closing quote.
    EXPECT_EQ(UploadListText({{"\";\"", "f"}}), kBom + "\"\"\"" + joiner + ";\"\"\";\"f\"\r\n");
    // A semicolon without quotes on both sides cannot form the separator, so it is stored without
    // a joiner. Line breaks inside a label are turned into spaces, one for each character, so CR
    // LF becomes two spaces.
    EXPECT_EQ(StoredUploadLabel("semi;colon"), "semi;colon") << "harmless labels are stored as they are";
    // One line, one label: line breaks become spaces.
    EXPECT_EQ(ParseUploadList(UploadListText({{"two\r\nlines", "f"}}))[0].Label, "two  lines");

    // Files from earlier versions wrote a full-width semicolon in place of such a semicolon.
    const std::string old = kBom + "\"a\"\"" + fullWidth + "\"\"b\";\"f0\"\r\n\"" + fullWidth + "\";\"f1\"\r\n" +
                            "\"x" + fullWidth + "y\";\"f2\"\r\n";
    // In an older file the full-width character turns back into a semicolon where it touches a
    // quote in the stored field, either inside the label or next to the field's own quotes.
    // Between letters, as in x…y, it stays as it is.
    EXPECT_EQ(ParseUploadList(old), (std::vector<TAttachment>{{"a\";\"b", "f0"}, {";", "f1"}, {"x" + fullWidth + "y", "f2"}}));
}

// Surrounding whitespace and trailing dots and spaces are removed. Each quote, asterisk, slash,
// colon, angle bracket, question mark, backslash, bar and control byte becomes a dash. The name is
// then cut to 80 characters and trimmed again: 79 x's plus " .yz" is cut to 79 x's plus a space,
// which is then trimmed away.
TEST(UploadList, SafeFileNames) {
    const struct {
        std::string In, Out;
    } cases[] = {
        {"Docs", "Docs"},
        {"  Docs \t", "Docs"},
        {"...  . ", ""},
        {"///", "---"},
        {"a\"b*c/d:e<f>g?h\\i|j\x01k", "a-b-c-d-e-f-g-h-i-j-k"},
        {"name. . .", "name"},
        {std::string(79, 'x') + " .yz", std::string(79, 'x')},
        {std::string(100, 'a'), std::string(80, 'a')},
        // 80 characters, not bytes: the umlauts stay whole.
        {std::string(78, 'a') + "\xC3\xA4\xC3\xB6\xC3\xBC",
         std::string(78, 'a') + "\xC3\xA4\xC3\xB6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeFileName(c.In), c.Out) << c.In;
}

// The rules that differ by system take it as a parameter, so both run on any host.
TEST(UploadList, NamesAndTypedPathsFollowTheGivenSystem) {
    // Only the path separator and case folding depend on the system. The label, the parentheses
    // and the trailing space are the same on both.
    const struct {
        TOsKind Os;
        const char* Typed;
        bool CaseFolds;
    } cases[] = {
        {TOsKind::Posix, "Plan (.claudeuploads/Plan.PDF) ", false},
        {TOsKind::Windows, "Plan (.claudeuploads\\Plan.PDF) ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InsertUploadText({"Plan", "Plan.PDF"}, c.Os), c.Typed);
        // On Windows the names are compared without case, so Plan.PDF and plan.pdf name one file
        // there but two on POSIX. An extra trailing character never matches on either.
        EXPECT_EQ(SameUploadName("Plan.PDF", "plan.pdf", c.Os), c.CaseFolds);
        EXPECT_TRUE(SameUploadName("Plan.PDF", "Plan.PDF", c.Os));
        EXPECT_FALSE(SameUploadName("Plan.PDF", "Plan.PDFx", c.Os));
    }
}

TEST(UploadList, TypedTexts) {
    // The paths are joined by spaces and the text ends with one space. A path holding a space is
    // quoted, and no paths give an empty text.
    EXPECT_EQ(PasteFilePathsText({}), "");
    EXPECT_EQ(PasteFilePathsText({"/a/b"}), "/a/b ");
    EXPECT_EQ(PasteFilePathsText({"/a/my docs", "/c"}), "\"/a/my docs\" /c ");
    // The inserted text is the label, then the upload path relative to the working folder in
    // parentheses, then one space.
    EXPECT_EQ(InsertUploadText({"Plan B", "plan.pdf"}), "Plan B (.claudeuploads/plan.pdf) ");
    // Nothing typed can submit the prompt or start a key sequence.
    EXPECT_EQ(InsertUploadText({"Plan\rB\x1b[2J", "a\nb.pdf"}),
              "Plan B [2J (.claudeuploads/a b.pdf) ");
    // CR, LF and the escape byte become spaces in labels and paths before any quoting. Here the CR
    // makes a path with a space, which is then quoted. In the case above, the escape byte turns
    // into a space in front of its sequence.
    EXPECT_EQ(PasteFilePathsText({"/tmp/x\ry"}), "\"/tmp/x y\" ");
    // With no system given, the relative path joins the uploads folder and the name with a forward
    // slash.
    EXPECT_EQ(UploadRelativePath("clipboard-20260102-030405.png"),
              ".claudeuploads/clipboard-20260102-030405.png");
    // A shortcut file is a section line followed by a URL key line, each ended by CR LF.
    EXPECT_EQ(InternetShortcutText("https://x.org/?a=1"),
              "[InternetShortcut]\r\nURL=https://x.org/?a=1\r\n");
    // Line breaks are removed from the address, not replaced, so everything stays on the URL line
    // and no second key line appears.
    EXPECT_EQ(InternetShortcutText("https://x.org/\r\nIconFile=/evil"),
              "[InternetShortcut]\r\nURL=https://x.org/IconFile=/evil\r\n");
    // What "Open" reads back from a shortcut, ours or one from elsewhere.
    EXPECT_EQ(InternetShortcutUrl(InternetShortcutText("https://x.org/a b")), "https://x.org/a b");
    // A URL key outside the InternetShortcut section is never taken. In this text the only other
    // candidate sits in a lowercase-named section with spaces around its equals sign, and it is
    // not taken either, so the result is empty.
    EXPECT_EQ(InternetShortcutUrl(
                  "\xEF\xBB\xBF[Other]\nURL=file:///no\n[internetshortcut]\r\nIconIndex=0\r\n"
                  "url = ftp://f.example/ \r\n"),
              "");
    // The key name matches without regard to case: url= inside the correctly named section is
    // read.
    EXPECT_EQ(InternetShortcutUrl("[InternetShortcut]\nurl=ftp://f.example/\n"),
              "ftp://f.example/");
    // A URL line with no section header above it is ignored.
    EXPECT_EQ(InternetShortcutUrl("URL=https://outside.example/"), "");
    // Browser and mail schemes count as web links, with the scheme matched without case. Local
    // files, script, share and scheme-less texts do not count.
    for (const char* web : {"https://a", "HTTP://a", "mailto:x@y", "ftp://z"})
        EXPECT_TRUE(IsWebLink(web)) << web;
    for (const char* other :
         {"file:///etc/passwd", "javascript:alert(1)", "smb://h/s", "noscheme", ""})
        EXPECT_FALSE(IsWebLink(other)) << other;
    // The label shows day, month and year with dots and the time to the minute. The file base name
    // packs all six fields, seconds included, as two- or four-digit groups.
    const TLocalStamp t{2026, 1, 2, 3, 4, 5};
    EXPECT_EQ(StampLabelText(t), "02.01.2026 03:04");
    EXPECT_EQ(ClipboardImageBaseName(t), "clipboard-20260102-030405");
}

// TAttachList keeps its rows unique by file name. Moves and removals return false and change
// nothing when an index is out of range or a move would pass an end.
TEST(UploadList, MovesKeepTheListAndItsNamesUnique) {
    TAttachList l;
    EXPECT_TRUE(l.Add({"A", "a"}));
    EXPECT_TRUE(l.Add({"B", "b"}));
    EXPECT_TRUE(l.Add({"C", "c"}));
    EXPECT_FALSE(l.Add({"other label", "b"})) << "a file name is listed once";
    EXPECT_EQ(l.Items()[1].Label, "B");
    EXPECT_FALSE(l.MoveUp(0));
    EXPECT_FALSE(l.MoveDown(2));
    EXPECT_TRUE(l.MoveDown(0));
    EXPECT_EQ(l.Items(), (std::vector<TAttachment>{{"B", "b"}, {"A", "a"}, {"C", "c"}}));
    // MoveTo takes the row out and puts it back at the target index. On B,A,C, moving index 2 to 0
    // gives C,B,A, and moving 0 to 2 restores B,A,C.
    EXPECT_TRUE(l.MoveTo(2, 0));
    EXPECT_EQ(l.Items(), (std::vector<TAttachment>{{"C", "c"}, {"B", "b"}, {"A", "a"}}));
    EXPECT_TRUE(l.MoveTo(0, 2));
    EXPECT_EQ(l.Items(), (std::vector<TAttachment>{{"B", "b"}, {"A", "a"}, {"C", "c"}}));
    EXPECT_FALSE(l.MoveTo(1, 5));
    // After Remove(1) on B,A,C the list is B,C, so index 2 no longer exists and c now sits at
    // index 1.
    EXPECT_TRUE(l.Remove(1));
    EXPECT_FALSE(l.Remove(2));
    EXPECT_EQ(l.IndexOf("c"), 1);
    EXPECT_EQ(l.IndexOf("a"), -1);
}

// ImportFile copies the file under its own name and returns that name. A second import of a
// changed source overwrites the copy.
TEST_F(TUploadFolderTest, ImportCopiesAndReplacesTheCopy) {
    const fs::path src = Source("plan.pdf", "one");
    EXPECT_EQ(Folder.ImportFile(src), "plan.pdf");
    EXPECT_EQ(test::ReadAll(Uploads() / "plan.pdf"), "one");
    test::WriteAll(src, "two");
    EXPECT_EQ(Folder.ImportFile(src), "plan.pdf");
    EXPECT_EQ(test::ReadAll(Uploads() / "plan.pdf"), "two");
    // Imported again from the folder itself: the file stays whole.
    EXPECT_EQ(Folder.ImportFile(Uploads() / "plan.pdf"), "plan.pdf");
    // Importing the copy onto itself keeps its content instead of emptying it.
    EXPECT_EQ(test::ReadAll(Uploads() / "plan.pdf"), "two");
    // A missing source throws instead of returning a name.
    EXPECT_THROW(Folder.ImportFile(Dir / "missing.txt"), std::runtime_error);
    // Load finds only the one file, so no temporary file from the copy is left for Load to add as
    // an unlisted row.
    EXPECT_EQ(Folder.Load(), (std::vector<TAttachment>{{"plan.pdf", "plan.pdf"}}))
        << "no temporary left";
}

// A link's file name is SafeFileName of the label plus .url. A taken name gets (2), (3) and so on.
// A label that cleans to nothing falls back to link, which is numbered the same way.
TEST_F(TUploadFolderTest, LinksGetNumberedNames) {
    const struct {
        const char* Label;
        const char* Name;
    } cases[] = {
        {"Docs", "Docs.url"},   {"Docs", "Docs (2).url"}, {" Docs ", "Docs (3).url"},
        {". . ..", "link.url"}, {"", "link (2).url"},     {"///", "---.url"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Folder.ImportUrl("https://docs.example/", c.Label), c.Name) << c.Label;
    // The second Docs link holds the same shortcut text that InternetShortcutText builds.
    EXPECT_EQ(test::ReadAll(Uploads() / "Docs (2).url"),
              "[InternetShortcut]\r\nURL=https://docs.example/\r\n");
}

// Images saved in the same second share the stamp base name. The second gets -2 and the third -3,
// a different numbering from the links, and each file keeps its own bytes.
TEST_F(TUploadFolderTest, ImagesInTheSameSecondGetTheirOwnFiles) {
    const TLocalStamp t{2026, 12, 13, 17, 5, 9};
    EXPECT_EQ(Folder.SaveImage("png1", t), "clipboard-20261213-170509.png");
    EXPECT_EQ(Folder.SaveImage("png2", t), "clipboard-20261213-170509-2.png");
    EXPECT_EQ(Folder.SaveImage("png3", t), "clipboard-20261213-170509-3.png");
    EXPECT_EQ(test::ReadAll(Uploads() / "clipboard-20261213-170509.png"), "png1");
    EXPECT_EQ(test::ReadAll(Uploads() / "clipboard-20261213-170509-2.png"), "png2");
}

// Load keeps listed rows in list order when their file exists and drops those whose file is gone.
// It skips unparsable lines, subfolders, the hidden temporary file and the list file itself. It
// then appends the unlisted files as rows labelled with their own names, here 0-first before hand
// copied.
TEST_F(TUploadFolderTest, LoadKeepsListedRowsWhoseFilesExistThenAddsTheOthers) {
    fs::create_directories(Uploads());
    for (const char* n : {"a.txt", "b.txt", "hand copied.txt", "0-first.txt"})
        test::WriteAll(Uploads() / n, n);
    fs::create_directories(Uploads() / "sub");
    test::WriteAll(Uploads() / ".ClaudeUploads.csv.tmp-0a1b2c3d", "left by a crash");
    test::WriteAll(Uploads() / "ClaudeUploads.csv",
                   UploadListText({{"Bee", "b.txt"}, {"Gone", "gone.txt"}, {"Ay", "a.txt"}}) +
                       "broken line\r\n");
    const std::vector<TAttachment> expected = {{"Bee", "b.txt"},
                                               {"Ay", "a.txt"},
                                               {"0-first.txt", "0-first.txt"},
                                               {"hand copied.txt", "hand copied.txt"}};
    EXPECT_EQ(Folder.Load(), expected);
}

// Save writes the list in the same format as UploadListText. An empty list removes the list file
// but keeps the folder, and Load then finds nothing.
TEST_F(TUploadFolderTest, SavingWritesTheListAndAnEmptyListDeletesIt) {
    EXPECT_TRUE(Folder.Save({{"Plan \"B\"", "plan.pdf"}}));
    EXPECT_EQ(test::ReadAll(Uploads() / "ClaudeUploads.csv"),
              kBom + "\"Plan \"\"B\"\"\";\"plan.pdf\"\r\n");
    EXPECT_TRUE(Folder.Save({}));
    EXPECT_FALSE(fs::exists(Uploads() / "ClaudeUploads.csv"));
    EXPECT_TRUE(fs::is_directory(Uploads())) << "the folder stays";
    EXPECT_TRUE(Folder.Load().empty());
}

// When only the former folder exists, Load moves it, list included, to the new place. Once the new
// folder exists, a former folder that appears again is not touched.
TEST_F(TUploadFolderTest, TheFormerFolderMovesOnceWhenThereIsNoNewOne) {
    fs::create_directories(Dir / "ClaudeUploads");
    test::WriteAll(Dir / "ClaudeUploads" / "old.txt", "old");
    test::WriteAll(Dir / "ClaudeUploads" / "ClaudeUploads.csv",
                   UploadListText({{"Old one", "old.txt"}}));
    EXPECT_EQ(Folder.Load(), (std::vector<TAttachment>{{"Old one", "old.txt"}}));
    EXPECT_FALSE(fs::exists(Dir / "ClaudeUploads"));
    EXPECT_EQ(test::ReadAll(Uploads() / "old.txt"), "old");
    // With both folders there, the former one is left alone.
    fs::create_directories(Dir / "ClaudeUploads");
    test::WriteAll(Dir / "ClaudeUploads" / "other.txt", "x");
    EXPECT_EQ(Folder.Load(), (std::vector<TAttachment>{{"Old one", "old.txt"}}));
    EXPECT_TRUE(fs::exists(Dir / "ClaudeUploads" / "other.txt"));
}

// The uploads path is made a regular file, so creating the folder fails whatever the permissions.
// Each write has to fail without changing that file.
TEST_F(TUploadFolderTest, FailuresRaiseWithAMessageAndWriteNothing) {
    // A file where the folder should be: nothing can be created in it, also for root.
    const fs::path src = Source("a.txt", "a");
    test::WriteAll(Uploads(), "in the way");
    try {
        Folder.ImportFile(src);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The message names the folder it could not create, in quotes.
        EXPECT_NE(
            std::string(e.what()).find("Cannot create the folder \"" + Uploads().string() + "\""),
            std::string::npos)
            << e.what();
    }
    EXPECT_THROW(Folder.ImportUrl("https://x/", "x"), std::runtime_error);
    EXPECT_THROW(Folder.SaveImage("png", {}), std::runtime_error);
    // Save reports the failure by returning false, unlike the import calls, which throw.
    EXPECT_FALSE(Folder.Save({{"a", "a.txt"}}));
    EXPECT_TRUE(Folder.Load().empty());
    EXPECT_EQ(test::ReadAll(Uploads()), "in the way");
}

// Another tab on the same folder (or another program) wrote the list after this panel read
// it: a change goes onto the list as the disk has it, and what the other wrote stays.
TEST_F(TUploadFolderTest, AChangeGoesOntoTheListAsTheDiskHasItNow) {
    // listOf builds a TAttachList holding the given rows, as a panel would hold them after reading
    // a list.
    const auto listOf = [](std::vector<TAttachment> AItems) {
        TAttachList l;
        l.Assign(std::move(AItems));
        return l;
    };
    // What this panel showed, and the move it made on that.
    const TAttachList seen = listOf({{"A", "a"}, {"B", "b"}});
    // bUp and aToEnd are this panel's lists after its own move. TListChange::Moved carries that
    // list and the from and to indices, and ChangeUploadList applies the move to the list as the
    // disk holds it now.
    TAttachList bUp = seen;
    bUp.MoveUp(1);
    TAttachList aToEnd = listOf({{"A", "a"}, {"B", "b"}, {"C", "c"}});
    aToEnd.MoveTo(0, 2);
    struct TCase {
        const char* Name;
        // The file named in each listed row is written with its label as content, so that Load
        // keeps the row.
        std::vector<TAttachment> Listed;   // the list file now
        std::vector<std::string> Unlisted; // files nobody listed yet
        TListChange Change;
        std::vector<TAttachment> Expected;
    };
    // Traced for the second case: A went from 0 to 2, passing B and then C. On the disk list
    // A,B,Dee,C it lands right after C, the last row it passed, which gives B,Dee,C,A. In the
    // third case A, the row B passed, is gone, so B stays where it is.
    const TCase cases[] = {
        {"a move keeps the row another tab added", {{"A", "a"}, {"B", "b"}, {"Cee", "c"}}, {},
         TListChange::Moved(bUp, 1, 0), {{"B", "b"}, {"A", "a"}, {"Cee", "c"}}},
        {"a move places the row after the one it passed last", {{"A", "a"}, {"B", "b"}, {"Dee", "d"}, {"C", "c"}}, {},
         TListChange::Moved(aToEnd, 0, 2), {{"B", "b"}, {"Dee", "d"}, {"C", "c"}, {"A", "a"}}},
        {"a row moved past one deleted meanwhile stays where it is", {{"Cee", "c"}, {"B", "b"}}, {},
         TListChange::Moved(bUp, 1, 0), {{"Cee", "c"}, {"B", "b"}}},
        {"a rename keeps the others' labels and order", {{"Cee", "c"}, {"A", "a"}, {"B", "b"}}, {},
         TListChange::SetLabel("a", "Ay"), {{"Cee", "c"}, {"Ay", "a"}, {"B", "b"}}},
        {"a removal keeps the rows another tab added", {{"A", "a"}, {"B", "b"}, {"Cee", "c"}}, {},
         TListChange::Remove("b"), {{"A", "a"}, {"Cee", "c"}}},
        {"a file just copied in gets its label, before the files nobody listed", {{"A", "a"}}, {"b", "hand"},
         TListChange::Add("Bee", "b"), {{"A", "a"}, {"Bee", "b"}, {"hand", "hand"}}},
        {"a listed file added again keeps its label", {{"A", "a"}, {"Cee", "c"}}, {},
         TListChange::Add("Other", "a"), {{"A", "a"}, {"Cee", "c"}}},
    };
    // Each case starts from a cleared uploads folder with a file for each listed row and each
    // unlisted name, plus the list file. ChangeUploadList has to return the new list and also
    // write it to disk.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Uploads());
        fs::create_directories(Uploads());
        for (const TAttachment& a : c.Listed)
            test::WriteAll(Uploads() / a.FileName, a.Label);
        for (const std::string& name : c.Unlisted)
            test::WriteAll(Uploads() / name, name);
        test::WriteAll(Uploads() / "ClaudeUploads.csv", UploadListText(c.Listed));
        EXPECT_EQ(ChangeUploadList(Folder, c.Change), c.Expected);
        EXPECT_EQ(ParseUploadList(test::ReadAll(Uploads() / "ClaudeUploads.csv")), c.Expected);
    }
}

// A folder with the list file's name is present but cannot be read as a file. ChangeUploadList
// throws and leaves that folder in place instead of writing a new list over it.
TEST_F(TUploadFolderTest, AListThatCannotBeReadIsNeverReplaced) {
    fs::create_directories(Uploads() / "ClaudeUploads.csv"); // there, but no file to read
    test::WriteAll(Uploads() / "a.txt", "a");
    try {
        ChangeUploadList(Folder, TListChange::Add("Ay", "a.txt"));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot read the list"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(Uploads() / "ClaudeUploads.csv"));
}
