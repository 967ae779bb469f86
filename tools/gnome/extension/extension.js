// Eval and the screenshot interface answer only in unsafe mode, which GNOME Shell 43 has no
// option for; the harness's own shell, in a folder of its own, turns it on.
function init() {
}

function enable() {
    global.context.unsafe_mode = true;
}

function disable() {
    global.context.unsafe_mode = false;
}
