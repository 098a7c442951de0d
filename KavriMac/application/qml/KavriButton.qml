import QtQuick
import Kavri

// The bounce button: its label in one of the style's chromes (plain: the label as it is, its
// frame the hit area; glass and accent glass: a filled rounded surface with a rim; drop: a
// round drop in a 44-point frame; Mac selection: the label, dimmed while pressed). The body
// squashes, stretches and springs with the style's machine; the label is counter-scaled so its
// text keeps its proportions. Every number of the motion and the chromes comes from the style.
Item {
    id: button

    default property alias content: label.data
    property int chrome: ButtonChrome.Plain
    property string accessibleName: ""
    property string toolTip: ""
    readonly property alias pressed: area.pressed
    readonly property alias hovered: area.containsMouse
    signal clicked()

    implicitWidth: look.frameSide > 0 ? look.frameSide : label.childrenRect.width
    implicitHeight: look.frameSide > 0 ? look.frameSide : label.childrenRect.height

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: button.clicked()

    BounceMotion {
        id: motion
        clock: kavriClock
        pressed: area.pressed
        hovered: area.containsMouse
    }

    ButtonChrome {
        id: look
        chrome: button.chrome
        pressed: area.pressed
        glassMaterial: kavri.systemMajorVersion >= 26
        width: button.width
        height: button.height
    }

    Item {
        id: body
        objectName: button.objectName.length > 0 ? button.objectName + "Body" : ""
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
            id: chromeFrame
            objectName: button.objectName.length > 0 ? button.objectName + "Chrome" : ""
            anchors.centerIn: parent
            width: look.frameSide > 0 ? look.frameSide : parent.width
            height: look.frameSide > 0 ? look.frameSide : parent.height
            opacity: look.opacity

            Item {
                id: shape
                anchors.centerIn: parent
                width: look.shapeSide > 0 ? look.shapeSide : parent.width
                height: look.shapeSide > 0 ? look.shapeSide : parent.height
                readonly property real radius: look.circle ? width / 2 : look.cornerRadius

                Rectangle {
                    objectName: button.objectName.length > 0 ? button.objectName + "Fill" : ""
                    visible: look.fillColor.a > 0
                    anchors.fill: parent
                    radius: shape.radius
                    color: look.fillColor
                }
                ClearGlass {
                    visible: look.glass
                    anchors.fill: parent
                    radius: shape.radius
                }
                Item {
                    id: label
                    // What a label that sets no colour of its own takes (KavriButtonLabel).
                    readonly property color foreground: look.whiteForeground ? "white" : Qt.rgba(1, 1, 1, 0.85)
                    // Centred in its frame at its own size.
                    x: (shape.width - childrenRect.width) / 2 - childrenRect.x
                    y: (shape.height - childrenRect.height) / 2 - childrenRect.y
                    width: childrenRect.width
                    height: childrenRect.height
                    transform: Scale {
                        origin.x: label.width / 2
                        origin.y: motion.anchorCenter ? label.height / 2 : label.height
                        xScale: motion.labelScaleX
                        yScale: motion.labelScaleY
                    }
                }
                Rectangle {
                    objectName: button.objectName.length > 0 ? button.objectName + "Rim" : ""
                    visible: look.rimWidth > 0
                    anchors.fill: parent
                    radius: shape.radius
                    color: "transparent"
                    border.width: look.rimWidth
                    border.color: look.rimColor
                }
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        containmentMask: look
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
