import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A titled, scrolling list of sections, as the About sheet's pages show them.
ScrollView {
    id: list
    property string title
    default property alias sections: column.data
    clip: true
    contentWidth: availableWidth
    ColumnLayout {
        id: column
        width: list.availableWidth
        spacing: 14
        Item { implicitHeight: 4 }
    }
}
