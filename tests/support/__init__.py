"""What tests in every folder share: the child-interpreter runner and the kernel double."""
