import QtQuick

// The surface behind a setup tile, in the tile's frame: from system 26 on a black 6 % tint
// under the clear glass; before it a white 6 % fill with a white 18 % hairline. Both follow the
// 19-point corners.
Item {
    id: surface
    readonly property bool glass: kavri.systemMajorVersion >= 26
    Rectangle {
        anchors.fill: parent
        radius: 19
        color: surface.glass ? Qt.rgba(0, 0, 0, 0.06) : Qt.rgba(1, 1, 1, 0.06)
    }
    ClearGlass {
        visible: surface.glass
        anchors.fill: parent
        radius: 19
    }
    Rectangle {
        visible: !surface.glass
        anchors.fill: parent
        radius: 19
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.18)
    }
}
