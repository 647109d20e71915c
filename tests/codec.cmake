# (tests of src/codec are listed here)
