.pragma library

// The one way screen tests save their pictures: the item is drawn, grabbed
// and, when the run collects pictures (PELORIN_SCREENS_DIR, as the
// "screens" test label sets it), written as <dir>/<lang>/<name>.png. Without
// that folder the grab still runs, so every screen at least renders.
function shoot(testCase, harness, item, lang, name) {
    testCase.waitForRendering(item)
    let done = false
    let grabbed = false
    item.grabToImage(function (result) {
        const path = harness.screenPath(lang, name)
        grabbed = path === "" || result.saveToFile(path)
        done = true
    })
    testCase.tryVerify(() => done, 5000, name)
    testCase.verify(grabbed, "picture not saved: " + lang + "/" + name)
}
