# (tests of src/acquisition are listed here)
