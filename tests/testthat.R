library(testthat)
library(Zorezave)
test_check("Zorezave")
