// Shared helpers of the test executables live in this folder.
