// One frame of the tool windows over a large session, built and tessellated
// without drawing. The cases are in bench/tool_windows/.
