import QtQuick
import Kavri

// The bounce button with the plain chrome: the label as it is, its frame the hit area. The body
// squashes, stretches and springs with the style's machine; the label is counter-scaled so its
// text keeps its proportions. Every number of the motion comes from the machine.
Item {
    id: button

    default property alias content: label.data
    property string accessibleName: ""
    property string toolTip: ""
    readonly property alias pressed: area.pressed
    readonly property alias hovered: area.containsMouse
    signal clicked()

    implicitWidth: label.childrenRect.width
    implicitHeight: label.childrenRect.height

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: button.clicked()

    BounceMotion {
        id: motion
        clock: kavriClock
        pressed: area.pressed
        hovered: area.containsMouse
    }

    Item {
        id: body
        anchors.fill: parent
        opacity: motion.opacity
        transform: [
            Scale {
                origin.x: body.width / 2
                origin.y: motion.anchorCenter ? body.height / 2 : body.height
                xScale: motion.scaleX
                yScale: motion.scaleY
            },
            Rotation {
                origin.x: body.width / 2
                origin.y: body.height
                angle: motion.rotation
            },
            Translate { y: motion.offsetY }
        ]

        Item {
            id: label
            anchors.fill: parent
            transform: Scale {
                origin.x: label.width / 2
                origin.y: motion.anchorCenter ? label.height / 2 : label.height
                xScale: motion.labelScaleX
                yScale: motion.labelScaleY
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }

    Rectangle {
        id: tip
        visible: button.toolTip.length > 0 && area.containsMouse && tipDelay.done
        color: Qt.rgba(0.12, 0.12, 0.14, 0.96)
        radius: 5
        width: tipText.implicitWidth + 14
        height: tipText.implicitHeight + 8
        y: -height - 6
        anchors.horizontalCenter: parent.horizontalCenter
        z: 10
        Text {
            id: tipText
            anchors.centerIn: parent
            text: button.toolTip
            color: "white"
            font.pixelSize: 11
        }
    }
    Timer {
        id: tipDelay
        property bool done: false
        interval: 800
        running: area.containsMouse
        onRunningChanged: if (!running) done = false
        onTriggered: done = true
    }

    Component.onDestruction: motion.removed()
}
