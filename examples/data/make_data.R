# Exports the data sets of the examples from R's datasets package as CSV.
# Run: Rscript make_data.R (in this folder).
#
# ToothGrowth: length of odontoblasts of 60 guinea pigs, by supplement (OJ:
# orange juice, VC: ascorbic acid) and dose (0.5, 1 or 2 mg/day). The dose is
# written as a text (D0.5, D1.0, D2.0) so that it reads as a classification
# variable whose levels sort in dose order.
tg <- data.frame(supp = as.character(ToothGrowth$supp),
                 dose = paste0("D", format(ToothGrowth$dose, trim = TRUE)),
                 len = ToothGrowth$len)
write.csv(tg, "toothgrowth.csv", row.names = FALSE, quote = FALSE)
