import QtQuick
import QtTest
import Vantrel.Components

Item {
    id: root
    width: 400
    height: 300
    property int state: 0

    Component { id: first; Text { text: "first" } }
    Component { id: second; Text { text: "second" } }

    VtSwitcher {
        id: switcher
        key: root.state
        duration: 100
        sourceComponent: root.state === 0 ? first : second
    }

    Component {
        id: fade
        FadeSlideIn { delay: Motion.stagger(2, 60); Rectangle { width: 10; height: 10 } }
    }

    TestCase {
        name: "Motion"
        when: windowShown

        function slots() {
            let n = 0
            for (let i = 0; i < switcher.children.length; ++i)
                if (switcher.children[i].hasOwnProperty("entering"))
                    n++
            return n
        }

        function test_switcherReplacesTheChildAndDropsTheOldOne() {
            compare(switcher.currentItem.text, "first")
            compare(switcher.current.progress, 1)  // the first child is shown without animation
            root.state = 1
            tryVerify(function() { return switcher.currentItem && switcher.currentItem.text === "second" })
            tryVerify(function() { return slots() === 1 }, 2000)
            tryCompare(switcher.current, "opacity", 1)
        }

        function test_fadeSlideInWaitsForItsDelayThenArrives() {
            const f = createTemporaryObject(fade, root)
            compare(f.delay, 120)
            compare(f.opacity, 0)
            tryCompare(f, "opacity", 1, 2000)
            tryCompare(f, "progress", 1)
        }
    }
}
