// One frame of each editor, built and tessellated without drawing, and the
// sliced bounce against the whole one. The cases are in bench/editors/.
