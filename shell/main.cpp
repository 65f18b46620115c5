/*
 * Hands the whole process to shell::run; if that returns, main exits with 0.
 */
#include "shell/run.hpp"

int main() { shell::run(); }
