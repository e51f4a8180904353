// The process entry: the application shell runs the application.
#include "shell/app_main.h"

int main(int argc, char** argv) { return velq::shell::app_main(argc, argv); }
