// SPDX-License-Identifier: GPL-3.0-or-later
// "Z&w.-Ablage": the four-line address on the desktop clipboard, as the
// program reads it back (Windows-1252, CR LF) and as other programs get it
// (UTF-8, LF).
#include <cstring>
#include <string>

#include "app/record_dialog.h"
#include "base/ansi.h"
#include "tests/support/address_window.h"

using fixtures::makeRecord;

namespace {

// Checks the address text that clicking control 127 in the record dialog puts on the clipboard.
// Each test opens an address file, hands a script to edit, and compares the result through two
// views: clipboardBytes for the program's CF_TEXT and desktopClipboardText for what other programs
// receive. The scripts run while the dialog is open, so checks after edit returns also show that
// the export outlives it. One test goes the other way and reads foreign text back through CF_TEXT.
class ClipboardTest : public fixtures::AddressWindowTest {
protected:
    void edit(testseam::DialogScript script) {
        // The script has to be registered first, because the next call opens the dialog that it
        // drives.
        testseam::onDialog(300, std::move(script));
        window->editCurrentRecord();
    }
};

// The clipboard's CF_TEXT bytes, read as the program would.
std::string clipboardBytes() {
    // The placeholder stays when there is no CF_TEXT or the lock fails, so neither case can pass
    // for an empty string.
    std::string text = "<no text>";
    if (!OpenClipboard(nullptr)) return "<not opened>";
    if (HANDLE block = GetClipboardData(CF_TEXT)) {
        const char* p = static_cast<const char*>(GlobalLock(block));
        // A global block may be larger than its text, so the copy ends at the first NUL, or at the
        // block size if there is none.
        if (p) text.assign(p, ::strnlen(p, GlobalSize(block)));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return text;
}

std::string lfOnly(std::string s) {
    // Only the CR goes: "A\r\nB" is found at 1 and becomes "A\nB". A CR without an LF after it
    // stays.
    for (std::size_t i; (i = s.find("\r\n")) != std::string::npos;) s.erase(i, 1);
    return s;
}

TEST_F(ClipboardTest, TheBufferBecomesAFourLineAddress) {
    struct Case {
        const char* what;
        AddressRecord record;
        // The separators are fixed, so empty fields still leave theirs: a cleared record gives an
        // empty line, a lone space, an empty line and "- ".
        std::string text;  // Windows-1252
    };
    // anrede, name, vorname, strasse, land, plz, ort, telefon, bemerkung, geloescht
    const Case cases[] = {
        {"complete; telephone, remark and mark stay out",
         makeRecord({"Herrn", "Meier", "Hans", "Hauptstr. 5", "A", "1234", "Wien", "01 234", "Zeile\r\nzwei", 1}),
         "Herrn\r\nHans Meier\r\nHauptstr. 5\r\nA-1234 Wien"},
        {"no salutation, first name or country",
         makeRecord({"", "Meier", "", "Hauptstr. 5", "", "1234", "Wien", "", "", 0}),
         "\r\n Meier\r\nHauptstr. 5\r\n-1234 Wien"},
        {"no postal code and town",
         makeRecord({"Frau", "Huber", "Eva", "Ring 1", "D", "", "", "", "", 0}),
         "Frau\r\nEva Huber\r\nRing 1\r\nD- "},
        {"the cleared buffer", AddressRecord{}, "\r\n \r\n\r\n- "},
        {"umlauts as their own bytes",
         makeRecord({"", "Müßig", "Jörg", "Äußere Gasse 1", "D", "50667", "Köln", "", "", 0}),
         "\r\nJ\xF6rg M\xFC\xDFig\r\n\xC4u\xDF" "ere Gasse 1\r\nD-50667 K\xF6ln"},
        {"a name that fills its field without a NUL",
         makeRecord({"", "ABCDEFGHIJKLMNOPQRSTUVWX", "Hans", "", "", "", "", "", "", 0}),
         "\r\nHans ABCDEFGHIJKLMNOPQRSTUVWX\r\n\r\n- "},
    };
    // No case uses the name "Erster", so a buffer written to the file by mistake would show in the
    // checks at the end.
    openFile({makeRecord({"", "Erster", "", "", "", "", "", "", "", 0})});
    edit([&](TDialog& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Set behind the dialog's back, so the export must come from the buffer and not from
            // the edit fields.
            window->buffer = c.record;
            testseam::click(d, 127);
            EXPECT_EQ(clipboardBytes(), c.text);
            EXPECT_EQ(testseam::desktopClipboardText(), lfOnly(utf8FromAnsi(c.text)));
        }
    });
    // The last export outlives the dialog, and nothing was written.
    EXPECT_EQ(clipboardBytes(), std::end(cases)[-1].text);
    EXPECT_EQ(fileRecords().size(), 1u);
    EXPECT_STREQ(fileRecords()[0].name, "Erster");
    EXPECT_TRUE(testseam::messageBoxes().empty());
    EXPECT_EQ(testseam::beeps(), 0);
}

TEST_F(ClipboardTest, ExportsWhatWasSavedNotWhatIsTypedAndKeepsItAfterTheDialog) {
    openFile({makeRecord({"Herrn", "Meier", "Hans", "Hauptstr. 5", "A", "1234", "Wien", "", "", 0})});
    testseam::expectMessageBox("Datensatz wurde gespeichert.");
    edit([&](TDialog& d) {
        testseam::selectAll(d, 107);
        testseam::typeInto(d, 107, "Graz");
        // "Graz" is only typed so far, so the export still says Wien.
        testseam::click(d, 127);
        EXPECT_EQ(testseam::desktopClipboardText(), "Herrn\nHans Meier\nHauptstr. 5\nA-1234 Wien");
        // Saving moves the typed town into the buffer, which the next export picks up.
        testseam::click(d, 126);
        testseam::click(d, 127);
        EXPECT_EQ(testseam::desktopClipboardText(), "Herrn\nHans Meier\nHauptstr. 5\nA-1234 Graz");
        testseam::click(d, 2);
    });
    EXPECT_EQ(testseam::desktopClipboardText(), "Herrn\nHans Meier\nHauptstr. 5\nA-1234 Graz");
    EXPECT_EQ(clipboardBytes(), "Herrn\r\nHans Meier\r\nHauptstr. 5\r\nA-1234 Graz");
}

TEST_F(ClipboardTest, AClipboardHeldElsewhereLeavesItsContentsAndSaysNothing) {
    openFile({makeRecord({"Herrn", "Meier", "", "", "", "", "", "", "", 0})});
    testseam::setDesktopClipboardText("vorher");
    // Only the address is used, as a non-null window handle different from the program's own.
    int other = 0;
    ASSERT_TRUE(OpenClipboard(reinterpret_cast<HWND>(&other)));
    edit([&](TDialog& d) { testseam::click(d, 127); });
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(testseam::desktopClipboardText(), "vorher");
    EXPECT_TRUE(testseam::messageBoxes().empty());
    EXPECT_EQ(testseam::beeps(), 0);

    // Once it is free again the export goes through.
    edit([&](TDialog& d) { testseam::click(d, 127); });
    // With no first name, the space before "Meier" remains.
    EXPECT_EQ(testseam::desktopClipboardText(), "Herrn\n Meier\n\n- ");
}

TEST_F(ClipboardTest, TextFromAnotherProgramReadsBackAsWindows1252WithCrLf) {
    testseam::setDesktopClipboardText("Grüße\naus Köln\r\n€");
    // The bare LF gains a CR while the existing CR LF is not doubled. The literal is split after
    // \xDF because the following "e" would otherwise count as a hex digit.
    EXPECT_EQ(clipboardBytes(), "Gr\xFC\xDF" "e\r\naus K\xF6ln\r\n\x80");
}

}  // namespace
