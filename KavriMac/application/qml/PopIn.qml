import QtQuick
import Kavri

// Makes its content arrive: invisible at three quarters of its size, it fades in and springs to
// full size shortly after it is first shown.
Item {
    id: box
    default property alias content: holder.data
    property real delay: 0
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    PopInMotion {
        id: motion
        clock: kavriClock
        delay: box.delay
    }
    Item {
        id: holder
        anchors.fill: parent
        opacity: motion.opacity
        transform: Scale {
            origin.x: holder.width / 2
            origin.y: holder.height / 2
            xScale: motion.scale
            yScale: motion.scale
        }
    }
    Component.onCompleted: motion.appear()
    Component.onDestruction: motion.removed()
}
