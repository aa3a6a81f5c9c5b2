/*
 * Checks which text the open dialog puts in its information pane, first by calling preview() with
 * a path and then by selecting a file in the dialog's own list. All the files are written to a
 * temporary folder before the dialog opens on it, so the list can find them.
 */
#include "gui/open_dialog.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QTest>

#include <string>

#include "support/ser_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace orvanta::gui {
namespace {

// The information pane shows a recording's notes and, for SER files, the header facts.
TEST(RecordingOpenDialog, ShowsTheNotesAndTheSerHeaderOfTheSelection) {
    testing::TempDir dir;
    // Five frames of 64 x 48 pixels at two bytes each, 30720 bytes, to match the 16-bit header
    // below.
    const std::string pixels(64 * 48 * 5 * 2, '\x10');
    const auto ser = dir.write(
        "jup.ser",
        testing::serFile({.width = 64, .height = 48, .pixelDepth = 16, .frameCount = 5}, pixels));
    dir.write("jup.txt", "seeing 3/5\nwind calm\n");
    // No MOON.txt exists, so this file shows the header alone; the extension in capitals must
    // still count as SER.
    const auto upper = dir.write(
        "MOON.SER",
        testing::serFile({.width = 64, .height = 48, .pixelDepth = 16, .frameCount = 5}, pixels));
    const auto avi = dir.write("sat.avi", "not read for the pane");
    dir.write("sat.txt", "Saturn, 2x barlow");
    const auto bare = dir.write("bare.avi", "x");

    RecordingOpenDialog dialog(nullptr, QString::fromStdString(dir.path().string()), "All (*)",
                               true);
    struct Case {
        std::filesystem::path file;
        QString shown;
    };
    const QString header = "dimensions: 64 x 48\nframes: 5\npixel depth: 16 bit/pixel";
    for (const Case& c : {
             Case{ser, "seeing 3/5\nwind calm\n" + header},
             Case{upper, header},
             Case{avi, "Saturn, 2x barlow"},
             Case{bare, ""},
         }) {
        SCOPED_TRACE(c.file.string());
        dialog.preview(QString::fromStdString(c.file.string()));
        EXPECT_EQ(dialog.information().toStdString(), c.shown.toStdString());
    }

    // Choosing a file in the dialog shows it too.
    dialog.preview({});
    dialog.show();
    // A click on the file in the list: the list fills in the background.
    auto* list = dialog.findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    QModelIndex item;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // match() searches the siblings of its start index, so the search starts at the first
            // child of the folder the list shows, not at the top of the model.
            const QModelIndexList found = list->model()->match(
                list->rootIndex().isValid() ? list->model()->index(0, 0, list->rootIndex())
                                            : list->model()->index(0, 0),
                Qt::DisplayRole, "jup.ser", 1, Qt::MatchExactly);
            if (!found.isEmpty()) item = found.front();
            return item.isValid();
        },
        testing::kGuiGuardMs));
    // The last preview was of an empty path, so the notes can only come from this selection.
    list->setCurrentIndex(item);
    EXPECT_TRUE(dialog.information().startsWith("seeing 3/5"))
        << dialog.information().toStdString();
}

}  // namespace
}  // namespace orvanta::gui
