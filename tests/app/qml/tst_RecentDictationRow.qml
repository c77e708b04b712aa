import QtQuick
import QtTest
import "qrc:/qml"

// A dictation row offers to expand only when its text is longer than four lines, switches
// between the cleaned and the original text, and shows "Copied" after a copy.
TestCase {
    id: test
    name: "RecentDictationRow"
    when: windowShown
    width: 600
    height: 400

    Component {
        id: rowComponent
        RecentDictationRow { width: 560 }
    }

    function makeRow(dictation) {
        const row = createTemporaryObject(rowComponent, test, { dictation: dictation, showsMetadata: false })
        verify(row !== null)
        waitForRendering(row)
        return row
    }

    function test_expandsOnlyWhenTheTextIsLongerThanFourLines_data() {
        return [
            { tag: "one line", text: "Short note.", expandable: false },
            { tag: "ten lines", text: "A long dictation that keeps going. ".repeat(40), expandable: true }
        ]
    }

    function test_expandsOnlyWhenTheTextIsLongerThanFourLines(data) {
        const row = makeRow({ text: data.text })
        compare(row.canExpand, data.expandable)
    }

    function test_switchesBetweenCleanedAndOriginalText() {
        const row = makeRow({ text: "We ship on Friday.", originalText: "Um, we ship on Friday." })
        verify(row.hasOriginal)
        compare(row.shownText, "We ship on Friday.")
        row.showingOriginal = true
        compare(row.shownText, "Um, we ship on Friday.")
    }

    function test_withoutAnOriginalThereIsNothingToSwitch() {
        const row = makeRow({ text: "Plain text." })
        verify(!row.hasOriginal)
        row.showingOriginal = true
        compare(row.shownText, "Plain text.")
    }
}
