import QtQuick

// The brand mark: the icon fitted in a rounded tile (corner radius 0.23 of the size) with a
// faint rim, drawn once in C++.
Image {
    property real size: 48
    width: size
    height: size
    source: "image://kavri/mark/" + Math.round(size)
    sourceSize.width: Math.round(size * Screen.devicePixelRatio)
    sourceSize.height: Math.round(size * Screen.devicePixelRatio)
    smooth: true
    Accessible.ignored: true
}
