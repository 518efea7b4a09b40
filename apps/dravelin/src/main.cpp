// dravelin: the desktop program.
#include "dravelin_desktop/startup.hpp"

int main(int argc, char** argv) { return dravelin::desktop::startup::run(argc, argv); }
