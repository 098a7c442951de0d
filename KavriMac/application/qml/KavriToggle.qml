import QtQuick
import QtQuick.Layouts
import Kavri

// The application's switch: one bounce-button row of the label, a spacer of at least 8 and the
// track with its knob. A click anywhere on the row flips the value; the owner writes it.
KavriButton {
    id: toggle

    property bool checked: false
    property alias label: labelHolder.data
    signal toggled(bool on)

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    onClicked: toggle.toggled(!toggle.checked)

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: toggle.toggled(!toggle.checked)

    RowLayout {
        id: row
        width: toggle.width
        spacing: 12
        Item {
            id: labelHolder
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            Layout.alignment: Qt.AlignVCenter
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        Item {
            id: track
            objectName: toggle.objectName.length > 0 ? toggle.objectName + "Track" : ""
            Accessible.ignored: true
            implicitWidth: knob.trackWidth
            implicitHeight: knob.trackHeight
            Layout.alignment: Qt.AlignVCenter

            ToggleKnob {
                id: knob
                clock: kavriClock
                on: toggle.checked
            }

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: toggle.checked ? KavriButtonSurface.accentColor : Qt.rgba(1, 1, 1, 0.22)
            }
            Item {
                id: knobBox
                objectName: track.objectName.length > 0 ? track.objectName + "Knob" : ""
                property real offset: knob.knobOffset
                x: offset
                width: knob.knobSize + 2 * knob.knobInset
                height: width
                opacity: knob.knobOpacity
                // A soft shadow under the knob: black 25 %, radius 2, one point down.
                Repeater {
                    model: 3
                    Rectangle {
                        x: knob.knobInset - index
                        y: knob.knobInset + 1 - index
                        width: knob.knobSize + 2 * index
                        height: width
                        radius: width / 2
                        color: Qt.rgba(0, 0, 0, 0.25 / (index + 2))
                    }
                }
                Rectangle {
                    x: knob.knobInset
                    y: knob.knobInset
                    width: knob.knobSize
                    height: knob.knobSize
                    radius: width / 2
                    color: "white"
                    transform: Scale {
                        origin.x: knob.knobSize / 2
                        origin.y: knob.knobSize / 2
                        xScale: knob.knobScaleX
                        yScale: knob.knobScaleY
                    }
                }
            }
            Component.onDestruction: knob.removed()
        }
    }
}
