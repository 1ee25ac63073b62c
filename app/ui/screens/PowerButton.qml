import QtQuick
import QtQuick.Shapes
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// The connect control: a tinted disc in a square of 1.7 × size, with a breathing glow, a
// spinning arc while connecting and two expanding rings while connected.
// What costs pixels is drawn once (the shadow's gradient) and only placed or faded
// afterwards; the breathing reaches the screen only in steps that show. On the software scene
// graph every frame repaints what lies under the items that changed, so the rings (which
// change visibly on every tick) set the cost: one frame per tick over one fixed square.
Pressable {
    id: root
    property string status: "disconnected"
    property real size: 120
    // The Atmosphere right under the button, if any: copied under the square it repaints.
    property Item atmosphere: null

    readonly property bool connected: status === "connected"
    readonly property bool connecting: status === "connecting"
    readonly property color statusColor: connected ? Theme.success
        : status === "error" ? Theme.danger : Theme.accent
    // The disc and glow hue, eased between statuses.
    property color hue: statusColor
    Behavior on hue { ColorAnimation { duration: 600; easing.type: Easing.InOutQuad } }

    readonly property real area: 1.7 * size
    readonly property real half: size / 2
    readonly property bool moving: !ReducedMotion.reduced && visible
    // Breathing level in 0 … 1; held at 0 with reduced motion.
    readonly property real breath: moving ? Motion.breathe(ticker.seconds, 2.6) : 0
    // The breathing level on screen: it follows `breath` once the glow or the shadow would
    // change some pixel by a whole level of 8-bit colour, so that the slow swell asks for a
    // frame only when it shows (the halo behind does the same); what shows is always within a
    // level of the current picture.
    property real shownBreath: 0
    onBreathChanged: if (!moving || breathLag(shownBreath, breath) >= 1) shownBreath = breath
    onHueChanged: shownBreath = breath

    // Largest change of any pixel of the glow or the shadow, in levels of 8-bit colour, from
    // breathing level a to b, drawn in the hue over the window's colour.
    function breathLag(a, b) {
        const bg = Theme.pageBackground
        const contrast = 255 * Math.max(Math.abs(hue.r - bg.r), Math.abs(hue.g - bg.g), Math.abs(hue.b - bg.b))
        const db = Math.abs(b - a)
        // Glow: its opacity changes inside, its hard edge moves by 4 × db.
        const glow = 0.03 * db + (0.05 + 0.03 * Math.max(a, b)) * Math.min(1, 4 * db)
        // Shadow: its opacity, where the gradient shows past the disc (at most 0.86 there).
        const shade = 0.15 * db * 0.86
        return contrast * Math.max(glow, shade)
    }

    text: { I18n.code; return connected || connecting ? I18n.tr("Disconnect") : I18n.tr("Connect") }
    implicitWidth: area
    implicitHeight: area
    radius: area / 2
    // The disc scales itself with its own timing below.
    pressedScale: 1
    // Taps count on the disc and its glow, not in the corners of the square.
    containmentMask: QtObject {
        function contains(point: point): bool {
            const dx = point.x - root.width / 2
            const dy = point.y - root.height / 2
            return dx * dx + dy * dy <= Math.pow(root.half + 12, 2)
        }
    }

    AmbientTicker {
        id: ticker
        running: root.moving
    }

    // Clock time at which the button became connected; the rings count their cycle from it.
    property real _connectedAt: 0
    onConnectedChanged: {
        _connectedAt = ticker.seconds
        if (_ready)
            iconSwap.restart()
    }
    property bool _ready: false
    Component.onCompleted: _ready = true

    onPressedChanged: {
        pressIn.stop()
        release.stop()
        if (pressed)
            pressIn.start()
        else
            release.start()
    }

    // The emphasis curve, cubic-bezier(0.16, 1, 0.3, 1), for values driven by the ambient
    // clock (Qt's easing curves only run inside its own animations).
    function emphasis(x) {
        if (x <= 0) return 0
        if (x >= 1) return 1
        const cx = 3 * 0.16, bx = 3 * (0.3 - 0.16) - cx, ax = 1 - cx - bx
        const cy = 3 * 1.0, by = 3 * (1.0 - 1.0) - cy, ay = 1 - cy - by
        let t = x
        for (let i = 0; i < 8; ++i) {
            const err = ((ax * t + bx) * t + cx) * t - x
            const slope = (3 * ax * t + 2 * bx) * t + cx
            if (Math.abs(err) < 1e-5 || Math.abs(slope) < 1e-6)
                break
            t -= err / slope
        }
        t = Math.max(0, Math.min(1, t))
        return ((ay * t + by) * t + cy) * t
    }

    Item {
        id: stage
        anchors.centerIn: parent
        width: root.area
        height: root.area

        // What the atmosphere shows under the square, as one opaque picture: where it can (the
        // software scene graph, whole pixels), the frames that repaint the square copy it
        // instead of blending the halo and the grid again, and draw nothing under it.
        AtmospherePatch {
            anchors.fill: glowRings
            halo: root.atmosphere ? root.atmosphere.halo : null
            grid: root.atmosphere ? root.atmosphere.grid : null
            backdrop: root.atmosphere ? root.atmosphere.backdrop : "transparent"
        }

        // Soft shadow below the disc: a radial fade drawn once, only its opacity breathes.
        Shape {
            id: shadow
            readonly property real reach: root.half + 0.3 * root.size
            x: root.area / 2 - reach
            y: root.area / 2 - reach + 0.08 * root.size
            width: 2 * reach
            height: 2 * reach
            opacity: 0.3 + 0.15 * root.shownBreath
            // Drawn once into a texture; breathing only changes the opacity it is drawn with.
            layer.enabled: true
            ShapePath {
                strokeColor: "transparent"
                fillGradient: RadialGradient {
                    centerX: shadow.reach
                    centerY: shadow.reach
                    centerRadius: shadow.reach
                    focalX: centerX
                    focalY: centerY
                    GradientStop { position: 0; color: root.hue }
                    GradientStop { position: 0.55; color: Qt.rgba(root.hue.r, root.hue.g, root.hue.b, 0.85) }
                    GradientStop { position: 0.78; color: Qt.rgba(root.hue.r, root.hue.g, root.hue.b, 0.3) }
                    GradientStop { position: 1; color: "transparent" }
                }
                PathAngleArc {
                    centerX: shadow.reach
                    centerY: shadow.reach
                    radiusX: shadow.reach
                    radiusY: shadow.reach
                    startAngle: 0
                    sweepAngle: 360
                }
            }
        }

        // Two rings expanding from the disc while connected, half a cycle apart: where each
        // one stands, drawn by `glowRings`.
        Repeater {
            model: 2
            delegate: Item {
                required property int index
                objectName: "ring" + index
                readonly property real elapsed: ticker.seconds - root._connectedAt
                // The second ring waits for its first half cycle instead of popping in mid-way.
                readonly property bool started: elapsed >= index * 1.2
                readonly property real phase: ((elapsed / 2.4) + 0.5 * index) % 1
                readonly property real maxRadius: 1.55 * root.half
                // From 0.9 to 1.55 of half the size; the line grows with it.
                readonly property real grow: visible ? (0.9 + 0.65 * root.emphasis(phase)) / 1.55 : 1
                visible: root.connected && root.moving && started
                // Outer radius, line width and opacity.
                readonly property vector3d ring: visible ? Qt.vector3d(maxRadius * grow, 2 * grow, 0.55 * (1 - phase))
                                                         : Qt.vector3d(0, 0, 0)
                onRingChanged: glowRings[index === 0 ? "firstRing" : "secondRing"] = ring
            }
        }

        // The glow, a disc of 8 + 4b around the button, and the rings. One square around the
        // centre that also covers the shadow: whatever of these changes, a frame repaints that
        // one rectangle.
        GlowRings {
            id: glowRings
            readonly property real reach: Math.max(shadow.reach + 0.08 * root.size, 1.55 * root.half) + 1
            anchors.centerIn: parent
            width: 2 * Math.ceil(reach)
            height: width
            glowRadius: root.half + 8 + 4 * root.shownBreath
            glowColor: Qt.rgba(root.hue.r, root.hue.g, root.hue.b, 0.05 + 0.03 * root.shownBreath)
            ringColor: root.statusColor
        }

        // Connecting arc: 0.9π radians with round ends, fading from its head to its tail,
        // drawn once and turned by the render thread.
        Shape {
            id: arc
            objectName: "arc"
            readonly property bool spinning: spin.running && !spin.paused
            readonly property real radius: root.half + 8
            readonly property real thickness: 3
            readonly property real c: root.area / 2
            // Screen angles in degrees, clockwise from three o'clock; the head leads.
            readonly property real tail: -90
            readonly property real head: tail + 162
            function px(angle, r) { return c + r * Math.cos(angle * Math.PI / 180) }
            function py(angle, r) { return c + r * Math.sin(angle * Math.PI / 180) }

            anchors.fill: parent
            // Shapes are not antialiased by themselves: a multisampled layer, rendered once
            // and then only rotated as a texture.
            layer.enabled: visible
            layer.samples: 4
            layer.smooth: true
            opacity: root.connecting ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 200 } }

            RotationAnimator on rotation {
                id: spin
                from: 0
                to: 360
                duration: 1100
                loops: Animation.Infinite
                running: root.connecting && root.visible
                paused: running && !AmbientMotion.active
            }

            ShapePath {
                strokeColor: "transparent"
                fillGradient: ConicalGradient {
                    centerX: arc.c
                    centerY: arc.c
                    // Counter-clockwise from the head: solid there, gone at the tail.
                    angle: -arc.head
                    GradientStop { position: 0; color: root.statusColor }
                    GradientStop { position: 0.45; color: "transparent" }
                    GradientStop { position: 0.92; color: "transparent" }
                    GradientStop { position: 1; color: root.statusColor }
                }
                startX: arc.px(arc.tail, arc.radius + arc.thickness / 2)
                startY: arc.py(arc.tail, arc.radius + arc.thickness / 2)
                PathArc {
                    x: arc.px(arc.head, arc.radius + arc.thickness / 2)
                    y: arc.py(arc.head, arc.radius + arc.thickness / 2)
                    radiusX: arc.radius + arc.thickness / 2
                    radiusY: radiusX
                }
                PathArc {
                    x: arc.px(arc.head, arc.radius - arc.thickness / 2)
                    y: arc.py(arc.head, arc.radius - arc.thickness / 2)
                    radiusX: arc.thickness / 2
                    radiusY: radiusX
                }
                PathArc {
                    x: arc.px(arc.tail, arc.radius - arc.thickness / 2)
                    y: arc.py(arc.tail, arc.radius - arc.thickness / 2)
                    radiusX: arc.radius - arc.thickness / 2
                    radiusY: radiusX
                    direction: PathArc.Counterclockwise
                }
                PathArc {
                    x: arc.px(arc.tail, arc.radius + arc.thickness / 2)
                    y: arc.py(arc.tail, arc.radius + arc.thickness / 2)
                    radiusX: arc.thickness / 2
                    radiusY: radiusX
                }
            }
        }

        // The disc: opaque card base under a tint of the status colour.
        Item {
            id: disc
            anchors.centerIn: parent
            width: root.size
            height: root.size
            // Its circles are drawn once: the rings repaint the square under it on every tick.
            // Filtered only while pressed: at its own size the software scene graph copies it
            // directly, filtered it samples every pixel.
            layer.enabled: true
            layer.smooth: scale !== 1

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Theme.cardSurface
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                border.width: 1.5
                border.color: Qt.rgba(root.hue.r, root.hue.g, root.hue.b, 0.55)
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(root.hue.r, root.hue.g, root.hue.b, 0.24) }
                    GradientStop { position: 1; color: Qt.rgba(root.hue.r, root.hue.g, root.hue.b, 0.07) }
                }
            }

            Item {
                id: iconHolder
                anchors.centerIn: parent
                width: icon.width
                height: icon.height

                VtIcon {
                    id: icon
                    icon: "power"
                    size: Math.round(0.34 * root.size)
                    width: size
                    height: size
                    strokeWidth: 2
                    color: root.connected ? Theme.success : Theme.accentLight
                    opacity: root.connecting ? 0.6 : 1
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                }

                ParallelAnimation {
                    id: iconSwap
                    NumberAnimation {
                        target: iconHolder; property: "opacity"; from: 0; to: 1; duration: 300
                        easing.type: Easing.OutCubic
                    }
                    NumberAnimation {
                        target: iconHolder; property: "scale"; from: 0.6; to: 1; duration: 300
                        easing.type: Easing.OutCubic
                    }
                }
            }

            NumberAnimation {
                id: pressIn
                target: disc; property: "scale"; to: 0.94; duration: 100
                easing.type: Easing.OutQuad
            }
            NumberAnimation {
                id: release
                target: disc; property: "scale"; to: 1; duration: 380
                easing.type: Easing.OutElastic; easing.amplitude: 1; easing.period: 0.4
            }
        }
    }
}
