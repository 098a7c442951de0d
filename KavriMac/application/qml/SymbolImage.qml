import QtQuick

// A symbol image by name, drawn in one colour at the font size it stands in.
Image {
    property string name
    property color tint: "white"
    property real pointSize: 12
    width: pointSize * 1.15
    height: width
    function hex(c) {
        function part(v) { var s = Math.round(v * 255).toString(16); return s.length < 2 ? "0" + s : s }
        return part(c.a) + part(c.r) + part(c.g) + part(c.b)
    }
    source: "image://kavri/symbol/" + name + "/" + hex(tint)
    sourceSize.width: Math.round(width * Screen.devicePixelRatio)
    sourceSize.height: Math.round(height * Screen.devicePixelRatio)
    Accessible.ignored: true
}
