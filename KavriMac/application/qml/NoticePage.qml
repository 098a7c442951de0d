import QtQuick
import QtQuick.Controls

// One licence's full text, selectable, in the monospaced caption font.
ScrollView {
    id: page
    property var notice
    property string title: notice ? notice.name : ""
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    contentWidth: availableWidth
    TextEdit {
        objectName: "noticeText"
        width: page.availableWidth
        padding: 16
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        text: page.notice ? page.notice.text : ""
        color: Qt.rgba(1, 1, 1, 0.85)
        font.family: "NanumGothicCoding"
        font.pixelSize: 10
    }
}
